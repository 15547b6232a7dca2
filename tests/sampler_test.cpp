// The sampler: checking and decoding its block, playing notes, writing the block back.
#include <gsm.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "core/device.h"
#include "instruments/gsm_codec.h"
#include "instruments/sampler.h"
#include "instruments/sampler_block.h"
#include "tests/test_context.h"

using namespace synthplay;

namespace {

// Two tones well inside the codec's band, loud enough to use most of the range.
std::vector<std::int16_t> recording(std::size_t samples) {
    // Sample i is lround(9000 * sin(0.031 * i) + 3000 * sin(0.17 * i)), so a given length always
    // yields the same recording. The two terms together never exceed 12000 in magnitude, which
    // keeps the cast to int16 well inside its range.
    std::vector<std::int16_t> pcm(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i);
        pcm[i] = static_cast<std::int16_t>(std::lround(9000.0 * std::sin(0.031 * t) + 3000.0 * std::sin(0.17 * t)));
    }
    return pcm;
}

// loadParams takes a raw pointer and an int size, so the vector's size is narrowed to int; the
// blocks built in these tests are far below int's range.
void load(Sampler& sampler, const std::vector<std::uint8_t>& block) {
    sampler.loadParams(block.data(), static_cast<int>(block.size()));
}

// The codec library's own decode of whole blocks, used as the reference.
std::vector<std::int16_t> libraryDecode(std::span<const std::uint8_t> data) {
    // A fresh codec state on each call, so every reference decode starts from the codec's initial
    // state and not from whatever an earlier call left.
    gsm state = gsm_create();
    int wavePacking = 1;
    // The WAV49 option has to be set before the first gsm_decode. It switches the decoder to the
    // packing in which two frames share one 65-byte block, the layout the sampler block's header
    // announces.
    gsm_option(state, GSM_OPT_WAV49, &wavePacking);
    std::vector<gsm_byte> bytes(data.begin(), data.end());
    // Integer division keeps whole 65-byte blocks only, and each block gives 320 samples. For 1040
    // compressed bytes: 1040 / 65 = 16 blocks, and 16 * 320 = 5120 samples.
    std::vector<std::int16_t> pcm(bytes.size() / 65 * 320);
    for (std::size_t b = 0; b < bytes.size() / 65; ++b) {
        // Each block takes two decode calls of 160 samples each. The first frame starts at the
        // block's byte 0 and the second at byte 33, and their output fills the two halves of the
        // block's 320 samples.
        gsm_decode(state, &bytes[b * 65], &pcm[b * 320]);
        gsm_decode(state, &bytes[b * 65 + 33], &pcm[b * 320 + 160]);
    }
    gsm_destroy(state);
    return pcm;
}

struct Stereo {
    std::vector<float> left, right;
};

// Renders through the instrument in blocks of `blockFrames`, as a channel does;
// `between` runs before each block with the frame it starts at.
template <typename Between>
Stereo render(Sampler& sampler, int frames, int blockFrames, Between between) {
    // Both buffers start at zero, so whatever the sampler writes or adds into them is all the
    // output holds.
    Stereo out{std::vector<float>(static_cast<std::size_t>(frames)), std::vector<float>(static_cast<std::size_t>(frames))};
    // The last block may be shorter. With 5320 frames in blocks of 256, twenty full blocks cover
    // 5120 frames and the last one renders min(256, 200) = 200.
    for (int at = 0; at < frames; at += blockFrames) {
        // `between` runs before its block is rendered, so a note started there with a frame offset
        // is heard inside that same block.
        between(at);
        // Each block renders into the buffers' own span starting at `at`, so blocks never
        // overwrite each other's frames.
        float* buffers[2] = {out.left.data() + at, out.right.data() + at};
        sampler.render(buffers, std::min(blockFrames, frames - at));
    }
    return out;
}

// The whole length rendered as one block, with nothing done between blocks.
Stereo render(Sampler& sampler, int frames) {
    return render(sampler, frames, frames, [](int) {});
}

}  // namespace

// With no block loaded, the sampler has no sample and saves nothing. A note played on it produces
// only zeros and leaves no voice running.
TEST(Sampler, EmptyBlockLeavesItSilent) {
    Sampler sampler{testContext()};
    sampler.loadParams(nullptr, 0);
    EXPECT_TRUE(sampler.sample().empty());
    // The marker's address is handed in so the test can see that saveParams, with nothing to save,
    // leaves the out-pointer as it was.
    const std::uint8_t marker = 0;
    const std::uint8_t* saved = &marker;
    EXPECT_EQ(sampler.saveParams(&saved), 0);
    EXPECT_EQ(saved, &marker);

    sampler.noteOn(60, 127, 5);
    const Stereo out = render(sampler, 64);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float v) { return v == 0.0f; }));
    EXPECT_FALSE(sampler.voice(0).active);
}

TEST(Sampler, BuildsTheHeaderTheSongCarries) {
    // 4818 samples need ceil(4818 / 320) = 16 codec blocks of 65 bytes, which is 1040 compressed
    // bytes. The PCM size is 4818 * 2 = 9636 bytes.
    const std::vector<std::uint8_t> block = makeSamplerBlock(recording(4818), 44100);
    const std::uint8_t expected[] = {
        0x10, 0x04, 0x00, 0x00,  // 1040 compressed bytes
        0xA4, 0x25, 0x00, 0x00,  // 9636 PCM bytes
        0x31, 0x00, 0x01, 0x00,  // GSM 06.10, mono
        0x44, 0xAC, 0x00, 0x00,  // 44100 Hz
        0xFD, 0x22, 0x00, 0x00,  // 8957 bytes per second
        0x41, 0x00, 0x00, 0x00,  // 65-byte blocks, 0 bits per sample
        0x02, 0x00, 0x40, 0x01,  // 2 extra bytes: 320 samples per block
    };
    // 28 header bytes, 1040 compressed bytes and the 4-byte trailer make 1072.
    ASSERT_EQ(block.size(), 1072u);
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), block.begin()));
    const std::uint8_t trailer[] = {0x30, 0x04, 0x00, 0x00};  // 1072
    EXPECT_TRUE(std::equal(std::begin(trailer), std::end(trailer), block.end() - 4));

    // The byte rate is rounded down.
    struct Rate { std::int32_t hz; std::uint32_t bytesPerSec; };
    // Each rate gives 65 bytes per 320 samples, floored. 44100 * 65 / 320 = 8957.81 becomes 8957;
    // 22050 gives 4478.9 and so 4478; 8000 gives exactly 1625.
    for (const Rate r : {Rate{44100, 8957}, Rate{22050, 4478}, Rate{8000, 1625}}) {
        // Ten samples are enough, because only header fields are read back here.
        const SamplerBlock read = readSamplerBlock(makeSamplerBlock(recording(10), r.hz));
        EXPECT_EQ(read.samplesPerSec, static_cast<std::uint32_t>(r.hz));
        EXPECT_EQ(read.avgBytesPerSec, r.bytesPerSec) << r.hz;
    }
}

TEST(Sampler, DecodesEveryCodecBlockWholeUpToTheStoreEnd) {
    // recorded is the PCM length fed to the encoder. blocks is the number of 320-sample codec
    // blocks it packs into, rounded up: 7656 gives 24 and 4818 gives 16. decoded is the sample
    // length the sampler keeps, 320 per block unless the store ends first.
    struct Case { std::size_t recorded; std::size_t blocks; std::size_t decoded; };
    // Longest first: each load into the same sampler must clear what the longer one left.
    const Case cases[] = {
        {100160, 313, Sampler::kStoreSize},  // one block more than the store holds: cut at its end
        {7656, 24, 7680},
        {4818, 16, 5120},
    };
    // One sampler serves every case, so each load has to replace and clear what the previous,
    // longer one decoded.
    Sampler sampler{testContext()};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> block = makeSamplerBlock(recording(c.recorded), 44100);
        // The block is read apart from the sampler, for its block count and for the compressed
        // bytes the library reference decodes.
        const SamplerBlock read = readSamplerBlock(block);
        ASSERT_EQ(read.codecBlocks(), c.blocks);
        load(sampler, block);
        ASSERT_EQ(sampler.sample().size(), c.decoded) << c.recorded;
        const std::vector<std::int16_t> reference = libraryDecode(read.compressed);
        for (std::size_t i = 0; i < c.decoded; ++i) {
            // Scaling by 1/32768 is exact in float, so the stored value times 32768 gives back the
            // library's int16 exactly and no tolerance is needed.
            ASSERT_EQ(sampler.store()[i] * 32768.0f, reference[i]) << "sample " << i << " of " << c.recorded;
        }
        // Everything past the decoded length must be zero; stale samples left by the previous,
        // longer case would fail here.
        const auto rest = sampler.store().subspan(c.decoded);
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(Sampler, EncodedRecordingSurvivesTheCodec) {
    // The codec is lossy; a wrong frame packing would decode to noise, far below this.
    const std::vector<std::int16_t> pcm = recording(7656);
    Sampler sampler{testContext()};
    load(sampler, makeSamplerBlock(pcm, 44100));
    // Signal and error energies are summed over the recorded length only. The decoded sample runs
    // on to 7680, a whole number of codec blocks, and the extra samples are not compared.
    double signal = 0.0, error = 0.0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        const double x = pcm[i] / 32768.0;
        const double e = x - static_cast<double>(sampler.sample()[i]);
        signal += x * x;
        error += e * e;
    }
    // Signal-to-noise ratio in dB is 10 * log10 of signal energy over error energy, so 10 dB means
    // the error energy is a tenth of the signal's.
    EXPECT_GT(10.0 * std::log10(signal / error), 10.0);  // about 20 dB; a wrong packing gives below 0
}

TEST(Sampler, ScalesDecodedValuesExactly) {
    struct Case { std::int16_t pcm; float stored; };
    const Case cases[] = {
        {-32768, -1.0f}, {32767, 0.999969482421875f}, {0, 0.0f}, {1, 0x1p-15f}, {-1, -0x1p-15f}, {16384, 0.5f},
    };
    // storedSample divides by 32768. So -32768 maps to exactly -1, 32767 to 32767/32768, and 1 to
    // 2^-15; every int16 has an exact float image.
    for (const Case& c : cases) EXPECT_EQ(storedSample(c.pcm), c.stored) << c.pcm;
}

// A note at frame 0 (pitch 60, velocity 127) and one at frame 100 (pitch 23, velocity 1) must each
// play the sample unchanged. The output is then their plain sum, and both sides must match.
TEST(Sampler, OverlappingNotesSumInBothBuffersWhateverTheirPitch) {
    Sampler sampler{testContext()};
    load(sampler, makeSamplerBlock(recording(4818), 44100));
    const std::span<const float> s = sampler.sample();
    // 5120 sample frames plus 200 leaves room for the later note, which ends at frame 5220, to
    // finish inside the render.
    const int frames = static_cast<int>(s.size()) + 200;
    const Stereo out = render(sampler, frames, 256, [&](int at) {
        if (at == 0) {
            sampler.noteOn(60, 127, 0);
            sampler.noteOn(23, 1, 100);
        }
    });
    for (int i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const float first = at < s.size() ? s[at] : 0.0f;
        // The at >= 100 test comes first, so at - 100 is never computed where it would wrap around
        // as an unsigned value.
        const float second = at >= 100 && at - 100 < s.size() ? s[at - 100] : 0.0f;
        ASSERT_EQ(out.left[at], first + second) << i;
        ASSERT_EQ(out.right[at], out.left[at]) << i;
    }
    // Both notes have played past the sample's end, so neither voice may stay active.
    EXPECT_FALSE(sampler.voice(0).active);
    EXPECT_FALSE(sampler.voice(1).active);
}

TEST(Sampler, NoteOffAndAllNotesOffDoNotShortenTheSample) {
    Sampler sampler{testContext()};
    load(sampler, makeSamplerBlock(recording(4818), 44100));
    const std::span<const float> s = sampler.sample();
    const int frames = static_cast<int>(s.size()) + 50;
    // Blocks are 1000 frames long. The note-off at offset 10 falls in the first block, and
    // allNotesOff runs before the third block at frame 2000, well inside the sample.
    const Stereo out = render(sampler, frames, 1000, [&](int at) {
        if (at == 0) {
            sampler.noteOn(60, 127, 0);
            sampler.noteOff(60, 10);
        }
        if (at == 2000) sampler.allNotesOff();
    });
    // The output must equal the sample over its whole length and be silent afterwards, as though
    // neither call had been made.
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        ASSERT_EQ(out.left[i], i < s.size() ? s[i] : 0.0f) << i;
    }
}

TEST(Sampler, VoiceEndsAtTheFirstFramePastTheSample) {
    Sampler sampler{testContext()};
    // 640 samples are two full codec blocks, so the decoded sample is exactly 640 long.
    load(sampler, makeSamplerBlock(recording(640), 44100));
    const std::span<const float> s = sampler.sample();
    SamplerVoice voice(sampler);
    voice.noteOn(60, 127, 0.0f, 0.5f);

    std::vector<float> left(s.size()), right(s.size());
    float* buffers[2] = {left.data(), right.data()};
    // The first render stops three frames short of the sample's end.
    voice.render(buffers, static_cast<int>(s.size()) - 3);

    // The last three samples are added at frames 0..2; the rest of the block is left alone.
    std::fill(left.begin(), left.end(), 0.25f);
    std::fill(right.begin(), right.end(), 0.25f);
    voice.render(buffers, 8);
    for (std::size_t i = 0; i < 8; ++i) {
        const float expected = i < 3 ? 0.25f + s[s.size() - 3 + i] : 0.25f;
        EXPECT_EQ(left[i], expected) << i;
        EXPECT_EQ(right[i], expected) << i;
    }
    // A voice that has played its last sample turns inactive, and its position stops at the
    // sample's length.
    EXPECT_FALSE(voice.active);
    EXPECT_EQ(voice.playPosition, static_cast<std::int32_t>(s.size()));
}

TEST(Sampler, SaveWritesTheLoadedBlockBackByteForByte) {
    const std::vector<std::uint8_t> block = makeSamplerBlock(recording(4818), 44100);
    // A block without its trailing size field loads the same and is saved whole.
    const std::vector<std::uint8_t> withoutTrailer(block.begin(), block.end() - 4);
    for (const auto* source : {&block, &withoutTrailer}) {
        Sampler sampler{testContext()};
        load(sampler, *source);
        const std::uint8_t* saved = nullptr;
        const int size = sampler.saveParams(&saved);
        // Both sources save as the full 1072 bytes, so a missing trailer is written back on save.
        ASSERT_EQ(size, 1072);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), saved));

        Sampler reloaded{testContext()};
        // Loading the saved bytes into a new sampler must give the same store and a sample of 16
        // blocks, 5120 samples.
        reloaded.loadParams(saved, size);
        EXPECT_TRUE(std::ranges::equal(reloaded.store(), sampler.store()));
        EXPECT_EQ(reloaded.sample().size(), 5120u);
    }
}

TEST(Sampler, RejectsMalformedBlocksAndKeepsItsSample) {
    // 320 samples make one codec block: 28 + 65 + 4 = 97 bytes.
    const std::vector<std::uint8_t> good = makeSamplerBlock(recording(320), 44100);  // one codec block, 97 bytes
    // setI32 and setU16 return writers that copy a value's bytes into the block at a given offset,
    // overwriting a header field.
    auto setI32 = [](std::int32_t v) {
        return [v](std::vector<std::uint8_t>& b, std::size_t at) { std::memcpy(&b[at], &v, 4); };
    };
    auto setU16 = [](std::uint16_t v) {
        return [v](std::vector<std::uint8_t>& b, std::size_t at) { std::memcpy(&b[at], &v, 2); };
    };
    struct Case {
        const char* fault;
        std::function<void(std::vector<std::uint8_t>&)> spoil;
        std::size_t offset;
    };
    // Each case spoils one thing in the good block; offset is where the thrown ParamBlockError
    // must point. A size of 130 claims two blocks where only 65 bytes follow. A block cut to 28 +
    // 60 bytes ends inside its only codec block. A size of 64 is not a multiple of 65.
    const Case cases[] = {
        {"header cut short", [](auto& b) { b.resize(25); }, 0},
        {"negative compressed size", [&](auto& b) { setI32(-65)(b, 0); }, 0},
        {"negative PCM size", [&](auto& b) { setI32(-2)(b, 4); }, 4},
        {"PCM format tag", [&](auto& b) { setU16(1)(b, 8); }, 8},
        {"stereo", [&](auto& b) { setU16(2)(b, 10); }, 10},
        {"extra format bytes past the end", [&](auto& b) { setU16(200)(b, 24); }, 24},
        {"compressed data past the end", [&](auto& b) { setI32(130)(b, 0); }, 0},
        {"data cut inside its last block", [&](auto& b) { b.resize(28 + 60); }, 0},
        {"partial codec block", [&](auto& b) { setI32(64)(b, 0); }, 0},
    };

    // The sampler is loaded from a different, 640-sample block first, so any rejected load that
    // replaced something would show.
    Sampler sampler{testContext()};
    const std::vector<std::uint8_t> loaded = makeSamplerBlock(recording(640), 44100);
    load(sampler, loaded);
    const std::vector<float> before(sampler.sample().begin(), sampler.sample().end());
    for (const Case& c : cases) {
        // Each case spoils a fresh copy of the good block.
        std::vector<std::uint8_t> bad = good;
        c.spoil(bad);
        try {
            load(sampler, bad);
            ADD_FAILURE() << c.fault << ": accepted";
        } catch (const ParamBlockError& e) {
            EXPECT_EQ(e.offset, c.offset) << c.fault << ": " << e.what();
        }
        // After any rejection, both the sample and the saved bytes must still be those of the
        // earlier block.
        ASSERT_TRUE(std::ranges::equal(sampler.sample(), before)) << c.fault;
        const std::uint8_t* saved = nullptr;
        ASSERT_EQ(sampler.saveParams(&saved), static_cast<int>(loaded.size())) << c.fault;
        EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), saved)) << c.fault;
    }
}

TEST(Sampler, EmptyCompressedDataGivesASilentSample) {
    std::vector<std::uint8_t> block = makeSamplerBlock({}, 44100);
    // No PCM gives only the 28-byte header and the 4-byte trailer.
    ASSERT_EQ(block.size(), 32u);
    Sampler sampler{testContext()};
    load(sampler, block);
    EXPECT_TRUE(sampler.sample().empty());
    const std::uint8_t* saved = nullptr;
    ASSERT_EQ(sampler.saveParams(&saved), 32);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), saved));
}
