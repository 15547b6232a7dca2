// The studio effects against their definition: delay times and echoes, pan laws, compression levels,
// the limit, the sidechain, reverb decay times, chorus sweeps, bit-exact bypasses and block-size independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "effects/chorus.h"
#include "effects/compressor.h"
#include "effects/delay.h"
#include "effects/panner.h"
#include "effects/reverb.h"
#include "engine/device_registry.h"
#include "songtext/param_values.h"
#include "songtext/parameter_names.h"
#include "tests/test_context.h"

using namespace synthplay;
using namespace synthplay::songtext;

namespace {

constexpr double kRate = 44100.0;

// Four buffers a device renders in place: the main pair and the second pair
// a compressor's sidechain reads.
struct Buffers {
    explicit Buffers(std::size_t frames) : left(frames), right(frames), sideLeft(frames), sideRight(frames) {}

    // Renders the whole length as calls of `block` frames.
    void render(Device& device, int block) {
        const auto frames = static_cast<int>(left.size());
        for (int first = 0; first < frames; first += block) {
            float* set[4] = {left.data() + first, right.data() + first, sideLeft.data() + first,
                             sideRight.data() + first};
            device.render(set, std::min(block, frames - first));
        }
    }

    std::vector<float> left, right, sideLeft, sideRight;
};

std::unique_ptr<Device> makeDevice(DeviceType type, double rate = kRate) {
    return createDevice(type, testContext(rate));
}

// Sets a parameter by its value in its unit (or by name), through the table,
// as a song text's `set` line does.
void setUnit(Device& device, DeviceType type, const char* name, double value) {
    const std::int32_t index = *parameterIndex(type, name);
    const ParamRow& row = parameterTable(type)[static_cast<std::size_t>(index)];
    const Normalised n = normalisedFor(row, value, ParamSource::Block);
    ASSERT_FALSE(n.clamped) << name << " " << value;
    device.setParam(index, n.x, ParamSource::Block);
}

// The parameter's value in its unit, as the device reads it.
double unitOf(const Device& device, DeviceType type, const char* name) {
    const std::int32_t index = *parameterIndex(type, name);
    return unitValue(parameterTable(type)[static_cast<std::size_t>(index)], device.getParam(index), ParamSource::Block);
}

std::vector<float> noise(std::size_t frames, std::uint32_t seed, float amplitude = 0.5f) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (float& v : out) v = uniform(generator);
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

double peakOf(const std::vector<float>& v, std::size_t first, std::size_t last) {
    double peak = 0.0;
    for (std::size_t i = first; i < last; ++i) peak = std::max(peak, std::fabs(static_cast<double>(v[i])));
    return peak;
}

double decibels(double v) { return 20.0 * std::log10(v); }

constexpr DeviceType kStudioTypes[] = {DeviceType::Delay, DeviceType::Reverb, DeviceType::Chorus,
                                       DeviceType::Compressor, DeviceType::Panner};

// Settings that make each device do something in every part of it.
void setBusy(Device& d, DeviceType type) {
    switch (type) {
    case DeviceType::Delay:
        setUnit(d, type, "time", 23.0);
        setUnit(d, type, "feedback", 70.0);
        setUnit(d, type, "mix", 50.0);
        setUnit(d, type, "pingPong", 1.0);
        setUnit(d, type, "highCut", 5000.0);
        setUnit(d, type, "lowCut", 200.0);
        setUnit(d, type, "spread", 3.0);
        break;
    case DeviceType::Reverb:
        setUnit(d, type, "decay", 1.5);
        setUnit(d, type, "preDelay", 12.0);
        setUnit(d, type, "width", 70.0);
        setUnit(d, type, "mix", 40.0);
        break;
    case DeviceType::Chorus:
        setUnit(d, type, "rate", 3.0);
        setUnit(d, type, "voices", 3.0);
        setUnit(d, type, "feedback", 40.0);
        break;
    case DeviceType::Compressor:
        setUnit(d, type, "threshold", -24.0);
        setUnit(d, type, "knee", 6.0);
        setUnit(d, type, "makeup", 6.0);
        setUnit(d, type, "lookahead", 2.0);
        setUnit(d, type, "sidechain", 1.0);
        break;
    case DeviceType::Panner:
        setUnit(d, type, "pan", -35.0);
        setUnit(d, type, "width", 140.0);
        break;
    default: break;
    }
}

// Sound with gaps of silence, on all four buffers.
Buffers busyInput(std::size_t frames) {
    Buffers b(frames);
    b.left = noise(frames, 1);
    b.right = noise(frames, 2);
    b.sideLeft = noise(frames, 3, 0.9f);
    b.sideRight = noise(frames, 4, 0.2f);
    for (std::size_t i = frames / 3; i < frames / 2; ++i) b.left[i] = b.right[i] = b.sideLeft[i] = b.sideRight[i] = 0.0f;
    return b;
}

}  // namespace

// ---------------------------------------------------------------- all five

TEST(StudioDevices, SameSamplesAtEveryBlockSize) {
    for (const DeviceType type : kStudioTypes) {
        std::vector<float> first;
        for (const int block : {1, 441, 1024, 4096}) {
            const std::unique_ptr<Device> device = makeDevice(type);
            setBusy(*device, type);
            Buffers b = busyInput(3 * 4096 + 17);
            b.render(*device, block);
            std::vector<float> both = b.left;
            both.insert(both.end(), b.right.begin(), b.right.end());
            if (first.empty()) first = both;
            EXPECT_TRUE(sameBits(both, first)) << deviceTypeName(type) << " at block " << block;
        }
    }
}

// Mix 0 (and the panner's neutral setting) leaves every bit, −0 and
// denormals included, while the device's state still runs.
TEST(StudioDevices, NeutralSettingsPassTheInputBitForBit) {
    for (const DeviceType type : kStudioTypes) {
        const std::unique_ptr<Device> device = makeDevice(type);
        setBusy(*device, type);
        if (type == DeviceType::Compressor) {
            // Far above anything that comes in, with no makeup: a gain of exactly 1.
            setUnit(*device, type, "threshold", 0.0);
            setUnit(*device, type, "makeup", 0.0);
            setUnit(*device, type, "lookahead", 0.0);
            setUnit(*device, type, "sidechain", 0.0);
        } else if (type == DeviceType::Panner) {
            setUnit(*device, type, "pan", 0.0);
            setUnit(*device, type, "width", 100.0);
            setUnit(*device, type, "law", 0.0);
        } else {
            setUnit(*device, type, "mix", 0.0);
        }
        Buffers b = busyInput(5000);
        b.left[10] = -0.0f;
        b.right[11] = std::numeric_limits<float>::denorm_min();
        const Buffers input = b;
        b.render(*device, 441);
        EXPECT_TRUE(sameBits(b.left, input.left)) << deviceTypeName(type);
        EXPECT_TRUE(sameBits(b.right, input.right)) << deviceTypeName(type);
    }
}

// A tail in silence ends in exact zeros and never passes through the
// processor's slow denormal range on its way there.
TEST(StudioDevices, TailsEndInExactZerosWithoutDenormals) {
    for (const DeviceType type : {DeviceType::Delay, DeviceType::Reverb, DeviceType::Chorus, DeviceType::Compressor}) {
        const std::unique_ptr<Device> device = makeDevice(type);
        setBusy(*device, type);
        if (type == DeviceType::Delay) setUnit(*device, type, "feedback", 95.0);
        if (type == DeviceType::Reverb) setUnit(*device, type, "decay", 0.5);
        if (type == DeviceType::Chorus) setUnit(*device, type, "feedback", 95.0);
        if (type == DeviceType::Compressor) setUnit(*device, type, "sidechain", 0.0);
        Buffers burst = busyInput(2000);
        burst.render(*device, 500);
        bool denormal = false;
        bool silent = false;
        // 400 dB of fall: a few seconds of the longest of these tails.
        for (int second = 0; second < 30 && !silent; ++second) {
            Buffers quiet(44100);
            quiet.render(*device, 1024);
            silent = true;
            for (std::size_t i = 0; i < quiet.left.size(); ++i) {
                for (const float v : {quiet.left[i], quiet.right[i]}) {
                    denormal = denormal || std::fpclassify(v) == FP_SUBNORMAL;
                    silent = silent && v == 0.0f;
                }
            }
        }
        EXPECT_FALSE(denormal) << deviceTypeName(type);
        EXPECT_TRUE(silent) << deviceTypeName(type);
    }
}

// Parameter values from a block or a lane may be anything: the devices read
// them clamped to their range, so no delay leaves its line and no gain runs
// away; finite sound in gives finite sound out.
TEST(StudioDevices, AbsurdParameterValuesActAsTheRangeEnds) {
    const float absurd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, -0.0f};
    for (const DeviceType type : kStudioTypes) {
        for (const float value : absurd) {
            const std::unique_ptr<Device> device = makeDevice(type);
            for (int i = 0; i < device->paramCount; ++i) device->setParam(i, value, ParamSource::Automation);
            Buffers b = busyInput(9000);
            b.render(*device, 1000);
            for (std::size_t i = 0; i < b.left.size(); ++i) {
                ASSERT_TRUE(std::isfinite(b.left[i]) && std::isfinite(b.right[i]))
                    << deviceTypeName(type) << " with every parameter " << value << ", frame " << i;
            }
        }
    }
}

// ---------------------------------------------------------------- delay

TEST(Delay, OutputIsTheInputDelayedByTheTimeInWholeFrames) {
    struct Case {
        double timeMs;
        double spreadMs;
        double rate;
    };
    for (const Case c : {Case{12.5, 0.0, kRate}, Case{250.0, 4.0, kRate}, Case{1.0, 0.0, kRate},
                         Case{4000.0, 100.0, 8000.0}, Case{33.3, 0.7, 48000.0}}) {
        for (const int block : {1, 441, 4096}) {
            const std::unique_ptr<Device> delay = makeDevice(DeviceType::Delay, c.rate);
            setUnit(*delay, DeviceType::Delay, "time", c.timeMs);
            setUnit(*delay, DeviceType::Delay, "spread", c.spreadMs);
            setUnit(*delay, DeviceType::Delay, "feedback", 0.0);
            setUnit(*delay, DeviceType::Delay, "mix", 100.0);
            const double time = unitOf(*delay, DeviceType::Delay, "time");
            const double spread = unitOf(*delay, DeviceType::Delay, "spread");
            const auto frames = static_cast<std::size_t>(std::lround(time * c.rate / 1000.0));
            const auto rightFrames = static_cast<std::size_t>(std::lround((time + spread) * c.rate / 1000.0));
            Buffers b(rightFrames + 3000);
            b.left = noise(b.left.size(), 5);
            b.right = noise(b.right.size(), 6);
            const Buffers input = b;
            b.render(*delay, block);
            for (std::size_t i = 0; i < b.left.size(); ++i) {
                ASSERT_EQ(b.left[i], i < frames ? 0.0f : input.left[i - frames]) << c.timeMs << " ms, frame " << i;
                ASSERT_EQ(b.right[i], i < rightFrames ? 0.0f : input.right[i - rightFrames])
                    << c.timeMs << " ms, frame " << i;
            }
        }
    }
}

// An impulse's echoes: one every delay, each F times the one before; with
// ping-pong they alternate sides, starting on the left.
TEST(Delay, EchoesFallByTheFeedbackAndPingPongAlternates) {
    for (const bool pingPong : {false, true}) {
        for (const double feedback : {50.0, 90.0}) {
            const std::unique_ptr<Device> delay = makeDevice(DeviceType::Delay);
            setUnit(*delay, DeviceType::Delay, "time", 10.0);
            setUnit(*delay, DeviceType::Delay, "feedback", feedback);
            setUnit(*delay, DeviceType::Delay, "mix", 100.0);
            setUnit(*delay, DeviceType::Delay, "pingPong", pingPong ? 1.0 : 0.0);
            const std::size_t d = 441;
            Buffers b(8 * d + 1);
            b.left[0] = b.right[0] = 1.0f;
            b.render(*delay, 100);
            const double f = unitOf(*delay, DeviceType::Delay, "feedback") / 100.0;
            for (std::size_t i = 0; i < b.left.size(); ++i) {
                const std::size_t repeat = i / d;  // 1 for the first echo
                const bool echo = i % d == 0 && repeat > 0;
                const double level = echo ? std::pow(f, static_cast<double>(repeat - 1)) : 0.0;
                // Ping-pong: odd echoes on the left, even ones on the right.
                const double left = !pingPong || repeat % 2 == 1 ? level : 0.0;
                const double right = !pingPong || repeat % 2 == 0 ? level : 0.0;
                ASSERT_NEAR(b.left[i], left, 1e-6) << "frame " << i << (pingPong ? " ping-pong" : "");
                ASSERT_NEAR(b.right[i], right, 1e-6) << "frame " << i << (pingPong ? " ping-pong" : "");
            }
        }
    }
}

// The cuts shape the echoes: a high cut keeps a low tone and takes most of a
// high one, a low cut the other way round; at their range ends they are off
// (the exact-delay test above runs with both there).
TEST(Delay, CutsFilterTheEchoes) {
    struct Case {
        const char* cut;
        double frequency;
        double toneHz;
        bool kept;
    };
    for (const Case c : {Case{"highCut", 1000.0, 100.0, true}, Case{"highCut", 1000.0, 10000.0, false},
                         Case{"lowCut", 1000.0, 100.0, false}, Case{"lowCut", 1000.0, 10000.0, true}}) {
        const std::unique_ptr<Device> delay = makeDevice(DeviceType::Delay);
        setUnit(*delay, DeviceType::Delay, "time", 5.0);
        setUnit(*delay, DeviceType::Delay, "feedback", 0.0);
        setUnit(*delay, DeviceType::Delay, "mix", 100.0);
        setUnit(*delay, DeviceType::Delay, c.cut, c.frequency);
        Buffers b(44100);
        for (std::size_t i = 0; i < b.left.size(); ++i) {
            b.left[i] = b.right[i] = static_cast<float>(0.5 * std::sin(6.283185307 * c.toneHz * i / kRate));
        }
        b.render(*delay, 512);
        const double gain = peakOf(b.left, 22050, 44100) / 0.5;
        if (c.kept) {
            EXPECT_GT(gain, 0.9) << c.cut << " " << c.toneHz;
        } else {
            EXPECT_LT(gain, 0.12) << c.cut << " " << c.toneHz;
        }
    }
}

// ---------------------------------------------------------------- panner

TEST(Panner, BalanceHardLeftSilencesTheRightAndKeepsTheLeft) {
    const std::unique_ptr<Device> panner = makeDevice(DeviceType::Panner);
    setUnit(*panner, DeviceType::Panner, "pan", -100.0);
    Buffers b(3000);
    b.left = noise(3000, 7);
    b.right = noise(3000, 8);
    const Buffers input = b;
    b.render(*panner, 256);
    EXPECT_TRUE(sameBits(b.left, input.left));
    for (const float v : b.right) ASSERT_EQ(v, 0.0f);
}

TEST(Panner, BalanceFadesTheFarSideOnAQuarterSine) {
    for (const double pan : {50.0, -25.0, 90.0}) {
        const std::unique_ptr<Device> panner = makeDevice(DeviceType::Panner);
        setUnit(*panner, DeviceType::Panner, "pan", pan);
        Buffers b(100);
        std::fill(b.left.begin(), b.left.end(), 0.5f);
        std::fill(b.right.begin(), b.right.end(), -0.25f);
        b.render(*panner, 100);
        const double p = unitOf(*panner, DeviceType::Panner, "pan") / 100.0;
        const double far = std::sin((1.0 - std::fabs(p)) * 3.14159265358979 / 2.0);
        EXPECT_NEAR(b.left[50], p > 0 ? 0.5 * far : 0.5, 1e-6) << pan;
        EXPECT_NEAR(b.right[50], p < 0 ? -0.25 * far : -0.25, 1e-6) << pan;
    }
}

TEST(Panner, MonoLawPlacesTheSumWithConstantPower) {
    for (const double pan : {0.0, -100.0, 100.0, 30.0}) {
        const std::unique_ptr<Device> panner = makeDevice(DeviceType::Panner);
        setUnit(*panner, DeviceType::Panner, "law", 1.0);
        setUnit(*panner, DeviceType::Panner, "pan", pan);
        Buffers b(2000);
        b.left = noise(2000, 9);
        b.right = noise(2000, 10);
        const Buffers input = b;
        b.render(*panner, 300);
        const double q = (unitOf(*panner, DeviceType::Panner, "pan") / 100.0 + 1.0) / 2.0;
        for (std::size_t i = 0; i < b.left.size(); ++i) {
            const double mono = (static_cast<double>(input.left[i]) + input.right[i]) / 2.0;
            ASSERT_NEAR(b.left[i], mono * std::sqrt(1.0 - q), 1e-7) << pan;
            ASSERT_NEAR(b.right[i], mono * std::sqrt(q), 1e-7) << pan;
            // Power is kept: the sum of the squares is the mono sum's square.
            const double power = static_cast<double>(b.left[i]) * b.left[i] + static_cast<double>(b.right[i]) * b.right[i];
            ASSERT_NEAR(power, mono * mono, 1e-6);
        }
        if (pan == 0.0) {
            EXPECT_NEAR(b.left[5], (input.left[5] + input.right[5]) / 2.0 * std::sqrt(0.5), 1e-7);
        }
    }
}

TEST(Panner, WidthScalesTheSideSignal) {
    for (const double width : {0.0, 50.0, 200.0}) {
        const std::unique_ptr<Device> panner = makeDevice(DeviceType::Panner);
        setUnit(*panner, DeviceType::Panner, "width", width);
        Buffers b(500);
        b.left = noise(500, 11);
        b.right = noise(500, 12);
        const Buffers input = b;
        b.render(*panner, 500);
        for (std::size_t i = 0; i < b.left.size(); ++i) {
            const double mid = (static_cast<double>(input.left[i]) + input.right[i]) / 2.0;
            const double side = (static_cast<double>(input.left[i]) - input.right[i]) / 2.0 * width / 100.0;
            ASSERT_NEAR(b.left[i], mid + side, 1e-6);
            ASSERT_NEAR(b.right[i], mid - side, 1e-6);
            if (width == 0.0) {
                ASSERT_EQ(b.left[i], b.right[i]);
            }
        }
    }
}

// ---------------------------------------------------------------- compressor

namespace {

// A sine at a peak level in dBFS on both sides.
Buffers sine(std::size_t frames, double peakDb, double hz = 1000.0) {
    Buffers b(frames);
    const double amplitude = std::pow(10.0, peakDb / 20.0);
    for (std::size_t i = 0; i < frames; ++i) {
        b.left[i] = b.right[i] = static_cast<float>(amplitude * std::sin(6.283185307179586 * hz * i / kRate));
    }
    return b;
}

}  // namespace

TEST(Compressor, SteadySineSettlesAtTheRatiosLevel) {
    struct Case {
        double inputDb, thresholdDb, ratio, expectedDb;
    };
    for (const Case c : {Case{-6.0, -20.0, 4.0, -16.5}, Case{-6.0, -20.0, 1.0, -6.0}, Case{-3.0, -12.0, 10.0, -11.1},
                         Case{-30.0, -20.0, 4.0, -30.0}}) {
        const std::unique_ptr<Device> compressor = makeDevice(DeviceType::Compressor);
        setUnit(*compressor, DeviceType::Compressor, "threshold", c.thresholdDb);
        setUnit(*compressor, DeviceType::Compressor, "ratio", c.ratio);
        setUnit(*compressor, DeviceType::Compressor, "knee", 0.0);
        setUnit(*compressor, DeviceType::Compressor, "makeup", 0.0);
        setUnit(*compressor, DeviceType::Compressor, "attack", 1.0);
        setUnit(*compressor, DeviceType::Compressor, "release", 300.0);
        Buffers b = sine(3 * 44100, c.inputDb);
        b.render(*compressor, 441);
        const double settled = decibels(peakOf(b.left, 2 * 44100, 3 * 44100));
        EXPECT_NEAR(settled, c.expectedDb, 0.2) << c.inputDb << " dB into " << c.thresholdDb << " dB, " << c.ratio;
        EXPECT_TRUE(sameBits(b.left, b.right));
    }
}

// The detector's envelope covers 63 % (1 − 1/e) of a step in the attack
// time, and falls to 37 % (1/e) in the release time.
TEST(Compressor, EnvelopeFollowsAttackAndReleaseTimes) {
    for (const double ms : {1.0, 10.0, 80.0}) {
        Compressor compressor(kRate);
        setUnit(compressor, DeviceType::Compressor, "attack", ms);
        setUnit(compressor, DeviceType::Compressor, "release", ms + 1.0);
        const double attack = unitOf(compressor, DeviceType::Compressor, "attack");
        const double release = unitOf(compressor, DeviceType::Compressor, "release");
        const auto attackFrames = static_cast<std::size_t>(std::lround(attack * kRate / 1000.0));
        Buffers step(attackFrames);
        std::fill(step.left.begin(), step.left.end(), 0.5f);
        std::fill(step.right.begin(), step.right.end(), -0.5f);
        step.render(compressor, 64);
        EXPECT_NEAR(compressor.envelope, 0.5 * (1.0 - std::exp(-1.0)), 0.002) << ms;
        const double top = compressor.envelope;
        Buffers quiet(static_cast<std::size_t>(std::lround(release * kRate / 1000.0)));
        quiet.render(compressor, 64);
        EXPECT_NEAR(compressor.envelope, top * std::exp(-1.0), 0.002) << ms;
    }
}

TEST(Compressor, KneeAndMakeup) {
    // Inside a 12 dB knee at the threshold itself the reduction is a quarter of
    // the knee's half times the slope: (6)² / (4 · 6) · 0.75 = 1.125 dB; the
    // makeup adds its 5 dB on top.
    const std::unique_ptr<Device> compressor = makeDevice(DeviceType::Compressor);
    setUnit(*compressor, DeviceType::Compressor, "threshold", -20.0);
    setUnit(*compressor, DeviceType::Compressor, "ratio", 4.0);
    setUnit(*compressor, DeviceType::Compressor, "knee", 12.0);
    setUnit(*compressor, DeviceType::Compressor, "makeup", 5.0);
    setUnit(*compressor, DeviceType::Compressor, "attack", 1.0);
    setUnit(*compressor, DeviceType::Compressor, "release", 300.0);
    Buffers b = sine(3 * 44100, -20.0);
    b.render(*compressor, 1024);
    EXPECT_NEAR(decibels(peakOf(b.left, 2 * 44100, 3 * 44100)), -20.0 - 1.125 + 5.0, 0.2);
}

TEST(Compressor, LookaheadHoldsTheSoundBack) {
    const std::unique_ptr<Device> compressor = makeDevice(DeviceType::Compressor);
    setUnit(*compressor, DeviceType::Compressor, "threshold", 0.0);
    setUnit(*compressor, DeviceType::Compressor, "lookahead", 5.0);
    Buffers b(2000);
    b.left = noise(2000, 13);
    b.right = noise(2000, 14);
    const Buffers input = b;
    b.render(*compressor, 128);
    const std::size_t n = 221;  // 5 ms at 44100 Hz, to the nearest frame
    for (std::size_t i = 0; i < b.left.size(); ++i) {
        ASSERT_EQ(b.left[i], i < n ? 0.0f : input.left[i - n]);
        ASSERT_EQ(b.right[i], i < n ? 0.0f : input.right[i - n]);
    }
}

// Whatever comes in, full-scale noise and a driven makeup included, no
// sample leaves above the threshold.
TEST(Compressor, LimitNeverExceedsTheThreshold) {
    struct Case {
        double thresholdDb, makeupDb, lookaheadMs, attackMs;
    };
    for (const Case c : {Case{-1.0, 0.0, 0.0, 0.0}, Case{-6.0, 12.0, 5.0, 2.0}, Case{-20.0, 24.0, 10.0, 50.0},
                         Case{0.0, 0.0, 1.0, 100.0}}) {
        const std::unique_ptr<Device> limiter = makeDevice(DeviceType::Compressor);
        setUnit(*limiter, DeviceType::Compressor, "limit", 1.0);
        setUnit(*limiter, DeviceType::Compressor, "threshold", c.thresholdDb);
        setUnit(*limiter, DeviceType::Compressor, "makeup", c.makeupDb);
        setUnit(*limiter, DeviceType::Compressor, "lookahead", c.lookaheadMs);
        setUnit(*limiter, DeviceType::Compressor, "attack", c.attackMs);
        Buffers b(2 * 44100);
        b.left = noise(b.left.size(), 15, 1.0f);
        b.right = noise(b.right.size(), 16, 1.0f);
        // Full-scale bursts and a silent stretch between them.
        std::fill(b.left.begin() + 30000, b.left.begin() + 50000, 0.0f);
        std::fill(b.right.begin() + 30000, b.right.begin() + 50000, 0.0f);
        b.left[60000] = 1.0f;
        b.right[60001] = -1.0f;
        b.render(*limiter, 441);
        const double ceiling = std::pow(10.0, unitOf(*limiter, DeviceType::Compressor, "threshold") / 20.0);
        const double peak = std::max(peakOf(b.left, 0, b.left.size()), peakOf(b.right, 0, b.right.size()));
        EXPECT_LE(peak, ceiling * (1.0 + 1e-7)) << c.thresholdDb << " dB";
        EXPECT_GT(peak, ceiling * 0.5) << c.thresholdDb << " dB";
    }
}

// Detecting from buffers 2 and 3: a kick there lowers the pad in buffers 0
// and 1 while it sounds; the pad's own level, loud as it is, does nothing.
TEST(Compressor, SidechainDucksOnTheSecondPairOnly) {
    const std::unique_ptr<Device> compressor = makeDevice(DeviceType::Compressor);
    setUnit(*compressor, DeviceType::Compressor, "sidechain", 1.0);
    setUnit(*compressor, DeviceType::Compressor, "threshold", -30.0);
    setUnit(*compressor, DeviceType::Compressor, "ratio", 10.0);
    setUnit(*compressor, DeviceType::Compressor, "attack", 1.0);
    setUnit(*compressor, DeviceType::Compressor, "release", 50.0);
    Buffers b = sine(44100, -3.0, 220.0);
    const Buffers pad = b;
    // A 100 ms kick at 0.5 s.
    for (std::size_t i = 22050; i < 22050 + 4410; ++i) {
        b.sideLeft[i] = b.sideRight[i] = static_cast<float>(0.8 * std::sin(6.283185307 * 60.0 * i / kRate));
    }
    b.render(*compressor, 441);
    // Before the kick the pad passes untouched, loud as it is.
    for (std::size_t i = 0; i < 22050; ++i) ASSERT_EQ(b.left[i], pad.left[i]) << i;
    const double during = peakOf(b.left, 22050 + 1000, 22050 + 4410);
    EXPECT_LT(decibels(during), -3.0 - 10.0);
    // Long after it, back to the pad's level.
    EXPECT_NEAR(decibels(peakOf(b.left, 40000, 44100)), -3.0, 0.05);
}

// ---------------------------------------------------------------- reverb

namespace {

// From the response's energy integrated backwards from the end (Schroeder's
// decay curve): the time it takes to fall by 60 dB, read where the curve
// crosses −60 dB, and as twice the time from −5 to −35 dB.
struct DecayTimes {
    double direct;
    double fromSlope;
};
DecayTimes decayTimesOf(const std::vector<float>& left, const std::vector<float>& right, double rate) {
    std::vector<double> remaining(left.size() + 1, 0.0);
    for (std::size_t i = left.size(); i-- > 0;) {
        remaining[i] = remaining[i + 1] + static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    }
    const auto crossing = [&](double db) {
        const double level = remaining[0] * std::pow(10.0, db / 10.0);
        std::size_t i = 0;
        while (i < left.size() && remaining[i] > level) ++i;
        return static_cast<double>(i) / rate;
    };
    return {crossing(-60.0), (crossing(-35.0) - crossing(-5.0)) * 2.0};
}

}  // namespace

TEST(Reverb, DecaysBySixtyDecibelsInTheDecayTime) {
    for (const double decay : {0.5, 2.0, 8.0}) {
        const std::unique_ptr<Device> reverb = makeDevice(DeviceType::Reverb);
        setUnit(*reverb, DeviceType::Reverb, "decay", decay);
        setUnit(*reverb, DeviceType::Reverb, "damping", 20000.0);
        setUnit(*reverb, DeviceType::Reverb, "mix", 100.0);
        Buffers b(static_cast<std::size_t>(2.0 * decay * kRate));
        // A 5 ms burst.
        const std::vector<float> burst = noise(220, 17, 0.9f);
        std::copy(burst.begin(), burst.end(), b.left.begin());
        std::copy(burst.rbegin(), burst.rend(), b.right.begin());
        b.render(*reverb, 1024);
        const DecayTimes measured = decayTimesOf(b.left, b.right, kRate);
        EXPECT_NEAR(measured.direct, decay, 0.15 * decay) << decay << " s";
        EXPECT_NEAR(measured.fromSlope, decay, 0.15 * decay) << decay << " s";
    }
}

TEST(Reverb, ZeroWidthGivesAMonoTail) {
    const std::unique_ptr<Device> reverb = makeDevice(DeviceType::Reverb);
    setUnit(*reverb, DeviceType::Reverb, "width", 0.0);
    setUnit(*reverb, DeviceType::Reverb, "mix", 100.0);
    Buffers b(20000);
    std::vector<float> burst = noise(500, 18);
    std::copy(burst.begin(), burst.end(), b.left.begin());
    b.render(*reverb, 441);
    EXPECT_TRUE(sameBits(b.left, b.right));
    EXPECT_GT(peakOf(b.left, 5000, 20000), 1e-3);

    // At full width the two sides differ.
    const std::unique_ptr<Device> wide = makeDevice(DeviceType::Reverb);
    setUnit(*wide, DeviceType::Reverb, "mix", 100.0);
    Buffers w(20000);
    std::copy(burst.begin(), burst.end(), w.left.begin());
    w.render(*wide, 441);
    EXPECT_FALSE(sameBits(w.left, w.right));
}

TEST(Reverb, PreDelayHoldsTheTailBack) {
    const std::unique_ptr<Device> reverb = makeDevice(DeviceType::Reverb);
    setUnit(*reverb, DeviceType::Reverb, "preDelay", 100.0);
    setUnit(*reverb, DeviceType::Reverb, "mix", 100.0);
    Buffers b(20000);
    b.left[0] = b.right[0] = 1.0f;
    b.render(*reverb, 441);
    // Nothing comes out before the pre-delay and the shortest line have passed.
    const std::size_t first = 4410 + static_cast<std::size_t>(Reverb::lineFrames(0, 0.5, kRate));
    EXPECT_EQ(peakOf(b.left, 0, first), 0.0);
    EXPECT_GT(peakOf(b.left, first, first + 100), 0.0);
}

// ---------------------------------------------------------------- chorus

// Through one voice without feedback, a ramp comes out as the ramp of an
// earlier frame: read between frames, linearly, it gives the delay exactly.
TEST(Chorus, DelaySweepsBetweenDelayMinusAndPlusDepthAtTheRate) {
    struct Case {
        double rateHz, depthMs, delayMs;
    };
    for (const Case c : {Case{2.0, 3.0, 10.0}, Case{0.5, 1.0, 1.5}, Case{7.0, 8.0, 20.0}}) {
        const std::unique_ptr<Device> chorus = makeDevice(DeviceType::Chorus);
        setUnit(*chorus, DeviceType::Chorus, "rate", c.rateHz);
        setUnit(*chorus, DeviceType::Chorus, "depth", c.depthMs);
        setUnit(*chorus, DeviceType::Chorus, "delay", c.delayMs);
        setUnit(*chorus, DeviceType::Chorus, "mix", 100.0);
        const double rate = unitOf(*chorus, DeviceType::Chorus, "rate");
        const double depth = unitOf(*chorus, DeviceType::Chorus, "depth");
        const double delay = unitOf(*chorus, DeviceType::Chorus, "delay");
        const std::size_t frames = 4 * 44100;
        Buffers b(frames);
        for (std::size_t i = 0; i < frames; ++i) b.left[i] = b.right[i] = static_cast<float>(i) / 1048576.0f;
        b.render(*chorus, 441);
        double shortest = 1e9, longest = 0.0;
        int upward = 0;
        double previous = 0.0;
        const std::size_t start = 2000;
        for (std::size_t i = start; i < frames; ++i) {
            const double ms = (static_cast<double>(i) - b.left[i] * 1048576.0) * 1000.0 / kRate;
            shortest = std::min(shortest, ms);
            longest = std::max(longest, ms);
            if (i > start && previous < delay && ms >= delay) ++upward;
            previous = ms;
        }
        EXPECT_NEAR(shortest, delay - depth, 0.01) << c.rateHz;
        EXPECT_NEAR(longest, delay + depth, 0.01) << c.rateHz;
        // The delay rises through its centre once per cycle of the sweep.
        const double seconds = static_cast<double>(frames - start) / kRate;
        EXPECT_NEAR(upward, rate * seconds, 1.0) << c.rateHz;
    }
}

TEST(Chorus, VoicesAndSidesSweepApart) {
    const std::unique_ptr<Device> chorus = makeDevice(DeviceType::Chorus);
    setUnit(*chorus, DeviceType::Chorus, "mix", 100.0);
    setUnit(*chorus, DeviceType::Chorus, "depth", 5.0);
    Buffers b(20000);
    for (std::size_t i = 0; i < b.left.size(); ++i) b.left[i] = b.right[i] = static_cast<float>(i) / 1048576.0f;
    b.render(*chorus, 441);
    // The right side's sweep runs a quarter cycle after the left one's.
    EXPECT_FALSE(sameBits(b.left, b.right));
}
