// Fuzz target: song text from outside, loaded through the C interface and
// played for a few blocks; what compiles must decompile to text that
// compiles to the same bytes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "songtext/song_text.h"
#include "synthplay/synthplay.h"

namespace {

constexpr int kBlocks = 4;
constexpr int kBlockFrames = 64;

// `sample` lines get a short recording at a rate other than the song's, so
// that the sampler's block, resampling and shaping are fuzzed too, and no
// file is ever opened.
int resolveSample(void*, const char*, sp_sound* out) {
    static const std::array<float, 8> kHit = {0.0f, 0.9f, -0.7f, 0.5f, -0.3f, 0.2f, -0.1f, 0.0f};
    out->samples = kHit.data();
    out->frames = static_cast<std::int64_t>(kHit.size());
    out->channels = 1;
    out->rate = 22050;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sp_load_options options;
    sp_load_options_init(&options);
    options.block_frames = kBlockFrames;
    options.name = "fuzz.txt";
    options.resolve_sample = resolveSample;
    std::unique_ptr<sp_song, void (*)(sp_song*)> song(sp_song_new(), sp_song_free);
    const int status = sp_song_load_memory(song.get(), data, size, &options);
    if (status != SP_OK) {
        const std::string message = sp_last_error();
        // Texts fail at a line and column; anything else is no text at all.
        if (status == SP_ERROR_TEXT && message.find("fuzz.txt:") == std::string::npos) std::abort();
        if (status != SP_ERROR_TEXT && status != SP_ERROR_FORMAT && status != SP_ERROR_ARGUMENT) std::abort();
        return 0;
    }
    std::array<std::int16_t, 2 * kBlockFrames> pcm;
    for (int b = 0; b < kBlocks; ++b) {
        if (sp_song_render_s16(song.get(), pcm.data(), kBlockFrames) != kBlockFrames) std::abort();
    }

    // The round trip, without samples (a decompiled sampler is written in hex).
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    synthplay::songtext::CompileOptions compile;
    compile.readSampleFiles = false;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = synthplay::songtext::compileSong(text, "fuzz.txt", compile).bytes;
    } catch (const std::exception&) {
        return 0;  // a sample line, or song bytes rather than text
    }
    const std::string decompiled = synthplay::songtext::decompileSong(bytes);
    const std::vector<std::uint8_t> again = synthplay::songtext::compileSongText(decompiled, "decompiled.txt");
    if (again != bytes) {
        std::fprintf(stderr, "decompiled text compiles to different bytes:\n%s\n", decompiled.c_str());
        std::abort();
    }
    return 0;
}
