// Looking up the parameter tables of the six device types.
#include "songtext/parameter_names.h"

#include <limits>

#include "effects/crusher_params.h"
#include "effects/distortion_params.h"
#include "effects/equalizer_params.h"
#include "instruments/analog_synth_params.h"
#include "instruments/fm_synth_params.h"
#include "songtext/number_text.h"

namespace synthplay::songtext {

std::span<const ParamSpec> parameterTable(DeviceType type) {
    switch (type) {
    case DeviceType::FmSynth: return kFmSynthParams;
    case DeviceType::AnalogSynth: return kAnalogSynthParams;
    case DeviceType::Sampler: return {};
    case DeviceType::Distortion: return kDistortionParams;
    case DeviceType::Equalizer: return kEqualizerParams;
    case DeviceType::Crusher: return kCrusherParams;
    }
    return {};
}

const ParamSpec* parameterSpec(DeviceType type, std::int32_t index) {
    const std::span<const ParamSpec> table = parameterTable(type);
    if (index < 0 || static_cast<std::size_t>(index) >= table.size()) return nullptr;
    return &table[static_cast<std::size_t>(index)];
}

std::optional<std::int32_t> parameterIndex(DeviceType type, std::string_view word) {
    const std::span<const ParamSpec> table = parameterTable(type);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].name == word) return static_cast<std::int32_t>(i);
    }
    if (!word.starts_with('p') || word.size() < 2 || word[1] == '-') return std::nullopt;
    const std::optional<std::int64_t> index = parseInteger(word.substr(1));
    if (!index || *index > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*index);
}

std::string parameterWord(DeviceType type, std::int32_t index) {
    if (const ParamSpec* spec = parameterSpec(type, index)) return std::string(spec->name);
    return "p" + std::to_string(index);
}

}  // namespace synthplay::songtext
