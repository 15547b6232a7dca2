// Parameter name tables of the six device types.
#include "songtext/parameter_names.h"

#include <limits>

#include "songtext/number_text.h"

namespace synthplay::songtext {

namespace {

// Both synthesizers end their tables with the six parameters common to instruments.
constexpr std::string_view kFmSynth[] = {
    "modulatorShape",  "modulatorCoarse",   "modulatorFine",   "modulatorFeedback", "modulationDepth",
    "modulatorAttack", "modulatorDecay",    "modulatorSustain", "modulatorRelease", "carrierShape",
    "carrierCoarse",   "carrierFine",       "carrierFeedback", "carrierAttack",     "carrierDecay",
    "carrierSustain",  "carrierRelease",    "volume",
    "unisonVoices",    "unisonDetune",      "unisonSpread",    "vibratoRate",       "vibratoDepth",
    "pitchBend",
};

constexpr std::string_view kAnalogSynth[] = {
    "osc1Shape",     "osc1PulseWidth", "osc1Level",     "osc1Coarse",     "osc1Fine",
    "osc2Shape",     "osc2PulseWidth", "osc2Level",     "osc2Coarse",     "osc2Fine",
    "osc3Shape",     "osc3PulseWidth", "osc3Level",     "osc3Coarse",     "osc3Fine",
    "noiseLevel",    "filterMode",     "cutoff",        "resonance",      "filterEnvAmount",
    "ampAttack",     "ampDecay",       "ampSustain",    "ampRelease",     "filterAttack",
    "filterDecay",   "filterSustain",  "filterRelease", "volume",
    "unisonVoices",  "unisonDetune",   "unisonSpread",  "vibratoRate",    "vibratoDepth",
    "pitchBend",
};

constexpr std::string_view kDistortion[] = {"drive", "level", "fold", "mix", "shape"};

constexpr std::string_view kEqualizer[] = {
    "lowCutFrequency", "lowCutQ",        "band1Frequency", "band1Gain", "band1Q",
    "band2Frequency",  "band2Gain",      "band2Q",         "band3Frequency", "band3Gain",
    "band3Q",          "highCutFrequency", "highCutQ",
};

constexpr std::string_view kCrusher[] = {"bitReduction", "rateReduction", "mix"};

}  // namespace

std::span<const std::string_view> parameterNames(DeviceType type) {
    switch (type) {
    case DeviceType::FmSynth: return kFmSynth;
    case DeviceType::AnalogSynth: return kAnalogSynth;
    case DeviceType::Sampler: return {};
    case DeviceType::Distortion: return kDistortion;
    case DeviceType::Equalizer: return kEqualizer;
    case DeviceType::Crusher: return kCrusher;
    }
    return {};
}

std::optional<std::int32_t> parameterIndex(DeviceType type, std::string_view word) {
    const std::span<const std::string_view> names = parameterNames(type);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == word) return static_cast<std::int32_t>(i);
    }
    if (!word.starts_with('p') || word.size() < 2 || word[1] == '-') return std::nullopt;
    const std::optional<std::int64_t> index = parseInteger(word.substr(1));
    if (!index || *index > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(*index);
}

std::string parameterWord(DeviceType type, std::int32_t index) {
    const std::span<const std::string_view> names = parameterNames(type);
    if (index >= 0 && static_cast<std::size_t>(index) < names.size()) {
        return std::string(names[static_cast<std::size_t>(index)]);
    }
    return "p" + std::to_string(index);
}

}  // namespace synthplay::songtext
