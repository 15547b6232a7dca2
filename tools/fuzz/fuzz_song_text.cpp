// Fuzz target: song text from outside, compiled; what compiles must decompile
// to text that compiles to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "songtext/song_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A `sample` line would read the file it names; the fuzzer must not wander
    // the file system (or block on a pipe), so the compile opens no file.
    synthplay::songtext::CompileOptions options;
    options.readSampleFiles = false;

    std::vector<std::uint8_t> song;
    try {
        song = synthplay::songtext::compileSong(text, "fuzz.txt", {}, options).bytes;
    } catch (const synthplay::songtext::TextError& e) {
        if (e.line < 1 || e.column < 1) std::abort();
        return 0;
    }

    const std::string decompiled = synthplay::songtext::decompileSong(song);
    const std::vector<std::uint8_t> again = synthplay::songtext::compileSongText(decompiled, "decompiled.txt", {});
    if (again != song) {
        std::fprintf(stderr, "decompiled text compiles to different bytes:\n%s\n", decompiled.c_str());
        std::abort();
    }
    return 0;
}
