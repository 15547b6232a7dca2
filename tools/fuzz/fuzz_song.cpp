// Fuzz target: song bytes from outside, loaded, played for a few blocks, and
// written as text that must compile back to the same bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/song.h"
#include "songtext/song_text.h"

namespace {

// Rendering a song of many busy voices is slow; a few short blocks reach every
// device's render path without turning each input into a long render.
constexpr int kBlocks = 4;
constexpr int kBlockFrames = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    std::unique_ptr<synthplay::Song> song;
    try {
        song = std::make_unique<synthplay::Song>(bytes);
    } catch (const synthplay::SongFormatError& e) {
        // A rejected song must point inside it (the end counts: "ends inside").
        if (e.offset > size) std::abort();
        return 0;
    }

    std::array<std::int16_t, 2 * kBlockFrames> pcm;
    for (int b = 0; b < kBlocks; ++b) song->render(pcm.data(), kBlockFrames);

    // Every song that loads has a text form that compiles to the same bytes.
    const std::string text = synthplay::songtext::decompileSong(bytes);
    const std::vector<std::uint8_t> again = synthplay::songtext::compileSongText(text, "decompiled.txt", {});
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
        std::fprintf(stderr, "decompiled text compiles to different bytes:\n%s\n", text.c_str());
        std::abort();
    }
    return 0;
}
