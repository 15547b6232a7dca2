// Parameter tables and values with units: defaults, nearest normalised values, range ends, printing back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/device_registry.h"
#include "engine/song_data.h"
#include "songtext/param_values.h"
#include "songtext/parameter_names.h"
#include "songtext/song_text.h"
#include "tests/test_context.h"

using namespace synthplay;
using namespace synthplay::songtext;
using ::testing::HasSubstr;

namespace {

// The name must be one the type's table has, since the index parameterIndex returns is
// dereferenced without a check.
const ParamRow& rowOf(DeviceType type, const char* name) {
    return parameterTable(type)[static_cast<std::size_t>(*parameterIndex(type, name))];
}

// The one-device song around a `set` line (or an automation point), compiled.
struct Compiled {
    // The normalised value: read from the device's parameter block for a set line, or from the
    // first point of the first lane for an automation point.
    float value;
    std::vector<std::string> warnings;
};

// Builds a song of one master channel holding one device of the type, with either a set line under
// the device or lane 0 with one point at 1:1, then compiles and parses it back.
Compiled compileValue(DeviceType type, const std::string& name, const std::string& value, ParamSource source) {
    std::string text = "tempo 120\nrate 44100\nchannel master\n  device " + std::string(deviceTypeName(type)) + "\n";
    if (source == ParamSource::Block) {
        text += "    set " + name + " " + value + "\n";
    } else {
        text += "  automate 0 " + name + "\n    point 1:1 " + value + "\n";
    }
    const CompileResult result = compileSong(text, "song.txt");
    const SongData song = parseSongData(result.bytes);
    const ChannelData& channel = song.channels[0];
    if (source == ParamSource::Automation) return {channel.lanes[0].points[0].value, result.warnings};
    float x;
    // The block holds consecutive 4-byte floats, so parameter i sits at byte 4*i; memcpy reads it
    // without casting the byte pointer to a float pointer.
    std::memcpy(&x, channel.devices[0].block.data() + 4 * *parameterIndex(type, name), 4);
    return {x, result.warnings};
}

}  // namespace

// Every row also names its field: a row written without one would leave
// setParam nothing to call. (Checked here rather than at compile time, where
// the undefined-behaviour sanitizer makes the check no constant expression.)
TEST(ParamTable, DefaultsAndCountsAreThoseOfAFreshDevice) {
    for (int t = 0; t < kDeviceTypeCount; ++t) {
        const auto type = static_cast<DeviceType>(t);
        const std::unique_ptr<Device> device = createDevice(type, testContext());
        const std::span<const ParamRow> table = parameterTable(type);
        // A Sampler must have an empty table whatever its paramCount; every other type needs one
        // row per parameter.
        ASSERT_EQ(static_cast<int>(table.size()), type == DeviceType::Sampler ? 0 : device->paramCount);
        for (std::size_t i = 0; i < table.size(); ++i) {
            const ParamRow& row = table[i];
            EXPECT_TRUE(row.field.assign && row.field.read && row.store && row.load)
                << deviceTypeName(type) << " " << row.name << " has no field";
            // Comparing bit patterns tells 0.0 from -0.0 and matches NaNs, which float == would
            // not.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(table[i].defaultValue()),
                      std::bit_cast<std::uint32_t>(device->getParam(static_cast<int>(i))))
                << deviceTypeName(type) << " " << table[i].name;
            // Lookup by name must give the row's own index, so two rows sharing a name fail here.
            EXPECT_EQ(parameterIndex(type, table[i].name), static_cast<std::int32_t>(i)) << table[i].name;
        }
    }
}

// For every unit: the compiled value is the float whose mapping is nearest to
// what was written (no neighbour comes nearer), values at the range ends land
// exactly on them, and values beyond clamp to the end with a warning.
TEST(ParamValues, UnitValuesCompileToTheNearestNormalisedValue) {
    struct Case {
        DeviceType type;
        const char* name;
        const char* text;
        ParamSource source;
        // Expected value in the unit after any clamping: 30000Hz for cutoff expects 20000, the top
        // of its range.
        double unitValue;        // what the mapping should come nearest to
        std::optional<float> x;  // the exact normalised value, where it is known
        // True when exactly one "beyond its range" warning is expected, as for ampDecay 0.5ms,
        // which lands on x 0 and reads back as 1 ms.
        bool clamped;
    };
    constexpr auto A = DeviceType::AnalogSynth;
    constexpr auto F = DeviceType::FmSynth;
    constexpr auto E = DeviceType::Equalizer;
    constexpr auto B = ParamSource::Block;
    constexpr auto L = ParamSource::Automation;
    const Case cases[] = {
        {A, "cutoff", "800Hz", B, 800.0, {}, false},
        {A, "cutoff", "1.25kHz", L, 1250.0, {}, false},
        {A, "cutoff", "20Hz", B, 20.0, 0.0f, false},
        {A, "cutoff", "20000Hz", B, 20000.0, 1.0f, false},
        {A, "cutoff", "30000Hz", B, 20000.0, 1.0f, true},
        {A, "cutoff", "5Hz", L, 20.0, 0.0f, true},
        {A, "ampAttack", "12ms", B, 12.0, {}, false},
        {A, "ampRelease", "1.5s", B, 1500.0, {}, false},
        {A, "ampRelease", "5001ms", B, 5001.0, 1.0f, false},
        {A, "ampRelease", "6s", B, 5001.0, 1.0f, true},
        {A, "ampDecay", "0.5ms", B, 1.0, 0.0f, true},
        {A, "osc1Fine", "-12ct", B, -0.12, {}, false},
        {A, "osc1Fine", "+1st", B, 1.0, 1.0f, false},
        {A, "osc1Fine", "-2st", B, -1.0, -1.0f, true},
        {A, "osc1PulseWidth", "30%", B, 30.0, {}, false},
        {A, "resonance", "100%", B, 100.0, 1.0f, false},
        {A, "filterEnvAmount", "-100%", B, -100.0, 0.0f, false},
        {A, "filterEnvAmount", "+25%", B, 25.0, {}, false},
        {A, "pitchBend", "-24st", L, -24.0, -1.0f, false},
        {A, "vibratoRate", "5Hz", B, 5.0, {}, false},
        {E, "band1Gain", "-6dB", B, -6.0, {}, false},
        {E, "band1Gain", "+30dB", L, 24.0, 1.0f, true},
        {E, "lowCutQ", "0.7Q", B, 0.7, {}, false},
        {E, "highCutQ", "12Q", B, 12.0, 1.0f, false},
        {DeviceType::Distortion, "drive", "+12dB", B, 12.0, {}, false},
        {DeviceType::Crusher, "bitReduction", "8bit", B, 8.0, {}, false},
        {DeviceType::Crusher, "bitReduction", "0.5bit", B, 1.0, 1.0f, true},
        // Whole steps: what the device reads back for a count or mode, else the
        // shortest decimal inside the step.
        {A, "osc1Coarse", "+7st", B, 7.0, {}, false},
        {A, "osc1Coarse", "24st", B, 24.0, {}, false},
        {A, "osc1Coarse", "30st", B, 24.0, 1.0f, true},
        {F, "carrierCoarse", "3x", B, 3.0, {}, false},
        {F, "unisonVoices", "16x", B, 16.0, 1.0f, false},
        {F, "unisonVoices", "4x", B, 4.0, {}, false},
        {F, "unisonVoices", "3x", L, 3.0, {}, false},
        {A, "filterMode", "bandpass", B, 2.0, 0.6666667f, false},
        {A, "filterMode", "notch", L, 3.0, 1.0f, false},
        {A, "filterMode", "highpass", L, 1.0, 0.33333334f, false},
        {A, "osc2Shape", "pulse", B, 100.0, 1.0f, false},
        {DeviceType::Distortion, "shape", "cube", B, 2.0, 1.0f, false},
        {DeviceType::Distortion, "shape", "gain", L, 1.0, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text + (c.source == B ? " (set)" : " (point)"));
        const ParamRow& row = rowOf(c.type, c.name);
        const Compiled compiled = compileValue(c.type, c.name, c.text, c.source);
        const float x = compiled.value;
        // Only cases where the exact normalised value is known check it bit for bit.
        if (c.x) {
            EXPECT_EQ(x, *c.x);
        }
        const auto clampWarnings = std::count_if(compiled.warnings.begin(), compiled.warnings.end(),
                                                 [](const std::string& w) { return w.find("beyond its range") != w.npos; });
        EXPECT_EQ(clampWarnings, c.clamped ? 1 : 0);
        // The error is measured in the unit, by mapping the compiled x back through unitValue with
        // the same source.
        const double error = std::fabs(unitValue(row, x, c.source) - c.unitValue);
        if (row.kind == ParamKind::Continuous) {
            // Nearest means that neither adjacent float inside low..high maps closer to the
            // written value; one outside the range is skipped, so cutoff 20Hz at x 0.0 is checked
            // only against the float above it.
            for (const float neighbour : {std::nextafter(x, -1e30f), std::nextafter(x, 1e30f)}) {
                if (neighbour < row.low || neighbour > row.high) continue;
                EXPECT_LE(error, std::fabs(unitValue(row, neighbour, c.source) - c.unitValue)) << neighbour;
            }
            // The tolerance is relative above magnitude 1 and absolute below: 800 Hz allows up to
            // 0.8 Hz of error, -0.12 ct up to 0.001.
            EXPECT_LT(error, 1e-3 * std::max(1.0, std::fabs(c.unitValue)));
        } else {
            // Stepped and named values must map back exactly, with no error at all.
            EXPECT_EQ(error, 0.0);
        }
    }
}

TEST(ParamValues, WrongUnitsAndUnknownNamesAreErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"set cutoff 12ms", "cutoff is not measured in ms: write it in Hz"},
        {"set filterMode bandpas", "filterMode has no value named 'bandpas' (did you mean 'bandpass'?)"},
        {"set cutoff low", "cutoff has no value named 'low' (it takes numbers)"},
        {"set filterMode 2x", "filterMode is not measured in x: give a normalised number"},
        {"set cutoff 800 Hz", "unexpected 'Hz' at the end of a set line"},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        const std::string text = std::string("tempo 120\nrate 44100\nchannel master\n  device AnalogSynth\n    ") + line;
        try {
            compileSong(text, "song.txt");
            // Reached only when compileSong did not throw.
            ADD_FAILURE() << "compiled";
        } catch (const TextError& e) {
            EXPECT_THAT(e.what(), HasSubstr(message));
            EXPECT_EQ(e.line, 5);
        }
    }
}

// A value prints with its unit or name only where that reads back to the same
// bits; any other value stays a bare number.
TEST(ParamValues, PrintedValuesReadBackToTheSameBits) {
    struct Case {
        DeviceType type;
        const char* name;
        float x;
        ParamSource source;
        const char* text;
    };
    // A value prints as a name or with a unit only when it reads back to its own bits: 0.6666667
    // becomes "bandpass", while 0.7 stays "0.7"; a NaN prints as its bits in hex.
    const Case cases[] = {
        {DeviceType::AnalogSynth, "filterMode", 0.6666667f, ParamSource::Block, "bandpass"},
        {DeviceType::AnalogSynth, "filterMode", 0.8f, ParamSource::Block, "0.8"},
        {DeviceType::AnalogSynth, "filterMode", 0.7f, ParamSource::Block, "0.7"},
        {DeviceType::AnalogSynth, "filterMode", 0.34f, ParamSource::Block, "0.34"},
        {DeviceType::AnalogSynth, "ampRelease", 0.01f, ParamSource::Block, "1.5ms"},
        {DeviceType::AnalogSynth, "osc1Level", 0.8f, ParamSource::Block, "80%"},
        {DeviceType::AnalogSynth, "osc1Coarse", 0.5f, ParamSource::Block, "+12st"},
        {DeviceType::Equalizer, "band1Gain", 0.4375f, ParamSource::Automation, "-3dB"},
        {DeviceType::FmSynth, "unisonVoices", 0.2f, ParamSource::Automation, "0.2"},
        {DeviceType::Distortion, "shape", 0.5f, ParamSource::Block, "gain"},
        {DeviceType::FmSynth, "modulatorFine", 0.5f, ParamSource::Block, "0.5"},
        {DeviceType::Crusher, "mix", std::nanf(""), ParamSource::Block, "0x7fc00000"},
    };
    for (const Case& c : cases) {
        const ParamRow& row = rowOf(c.type, c.name);
        const std::string text = valueText(row, c.x, c.source);
        EXPECT_EQ(text, c.text) << c.name;
        // A NaN is not compiled back; only finite values have to reproduce their bits.
        if (std::isfinite(c.x)) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(compileValue(c.type, c.name, text, c.source).value),
                      std::bit_cast<std::uint32_t>(c.x))
                << c.name << " " << text;
        }
    }
}

// The reference in the format's documentation is the one the tables give.
TEST(ParamTable, DocumentationListsTheTables) {
    // If the file cannot be read, docs is empty and the check below fails, printing the expected
    // reference.
    std::ifstream file(std::string(SYNTHPLAY_SOURCE_DIR) + "/docs/song-text-format.md");
    const std::string docs((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string reference = parameterReference();
    // The reference must appear as whole lines, with a newline before and after it.
    EXPECT_NE(docs.find("\n" + reference + "\n"), std::string::npos)
        << "docs/song-text-format.md should list the parameters as `synthplay info --params` does:\n" << reference;
}
