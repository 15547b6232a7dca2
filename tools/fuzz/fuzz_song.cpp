// Fuzz target: song bytes from outside, loaded through the C interface and
// played for a few blocks, and written as text that must compile back to the
// same bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/song_data.h"
#include "lib/song_input.h"
#include "songtext/song_text.h"
#include "synthplay/synthplay.h"

namespace {

// Rendering a song of many busy voices is slow; a few short blocks reach every
// device's render path without turning each input into a long render.
constexpr int kBlocks = 4;
constexpr int kBlockFrames = 64;

// A rejected song file names a place inside it ("byte N", the end counting).
void checkRejection(int status, std::size_t size) {
    const std::string message = sp_last_error();
    if (status == SP_ERROR_TEXT) return;  // bytes that happen to be UTF-8 text
    if (status != SP_ERROR_FORMAT && status != SP_ERROR_ARGUMENT) {
        std::fprintf(stderr, "unexpected status %d: %s\n", status, message.c_str());
        std::abort();
    }
    const std::size_t at = message.find(": byte ");
    if (at != std::string::npos && std::strtoull(message.c_str() + at + 7, nullptr, 10) > size) std::abort();
}

// A text refers to channels and devices by name, so a channel name or a
// channel's device label given twice has no text form (the program tells
// them apart by index).
bool namesRepeat(const synthplay::SongNames& names) {
    const auto repeats = [](const std::vector<std::string>& list) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (!list[i].empty() && std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) !=
                                        list.begin() + static_cast<std::ptrdiff_t>(i))
                return true;
        return false;
    };
    return repeats(names.channels) || std::any_of(names.deviceLabels.begin(), names.deviceLabels.end(), repeats);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    sp_load_options options;
    sp_load_options_init(&options);
    options.block_frames = kBlockFrames;
    // A text's samples never come from files here.
    options.resolve_sample = [](void*, const char*, sp_sound*) { return 1; };
    std::unique_ptr<sp_song, void (*)(sp_song*)> song(sp_song_new(), sp_song_free);
    const int status = sp_song_load_memory(song.get(), data, size, &options);
    if (status != SP_OK) {
        checkRejection(status, size);
        return 0;
    }
    std::array<std::int16_t, 2 * kBlockFrames> pcm;
    for (int b = 0; b < kBlocks; ++b) {
        if (sp_song_render_s16(song.get(), pcm.data(), kBlockFrames) != kBlockFrames) std::abort();
    }
    // Every song file that loads has a text form that compiles to the same bytes.
    const std::span<const std::uint8_t> bytes(data, size);
    if (synthplay::lookAtInput(bytes).kind != synthplay::InputKind::SongFile) return 0;
    if (namesRepeat(synthplay::parseSongData(bytes).names)) return 0;
    const std::string text = synthplay::songtext::decompileSong(bytes);
    const std::vector<std::uint8_t> again = synthplay::songtext::compileSongText(text, "decompiled.txt");
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) {
        std::fprintf(stderr, "decompiled text compiles to different bytes:\n%s\n", text.c_str());
        std::abort();
    }
    return 0;
}
