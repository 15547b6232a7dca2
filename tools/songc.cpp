// Build-time song compiler: song text in, song bytes out.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/song.h"
#include "lib/text_files.h"
#include "songtext/song_text.h"

namespace {

// Reads the whole file in binary mode, so bytes come through with no newline translation. A file
// that cannot be opened throws, and main's handler turns that into exit status 1.
std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// songc --decompile INPUT.bin OUTPUT.txt: the song's text, faults marked.
int decompile(const std::string& input, const std::string& output) {
    const std::string bytes = readFile(input);
    const synthplay::songtext::DecompileResult result = synthplay::songtext::decompileChecked(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // The output is truncated and written even when faults were found. Checking the stream after
    // the write catches both a failed open and a failed write.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << result.text;
    if (!out) throw std::runtime_error("cannot write " + output);
    return result.faults.empty() ? 0 : 1;
}

}  // namespace

// songc [--presets DIR] INPUT.txt OUTPUT.bin [SAMPLE_DIR...]
// songc --decompile INPUT.bin OUTPUT.txt
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The preset library the text's `device TYPE preset NAME` lines may use.
    std::vector<std::filesystem::path> presetDirs;
    // `--presets` is taken only as the first argument and only once. Erasing it keeps args[0] and
    // args[1] as the input and output paths in both modes.
    if (args.size() >= 2 && args[0] == "--presets") {
        presetDirs.push_back(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 2 || (args[0] == "--decompile" && args.size() != 3)) {
        std::cerr << "usage: songc [--presets DIR] INPUT.txt OUTPUT.bin [SAMPLE_DIR...]\n"
                     "       songc --decompile INPUT.bin OUTPUT.txt\n";
        return 2;
    }
    try {
        if (args[0] == "--decompile") return decompile(args[1], args[2]);
        const std::string text = readFile(args[0]);
        // Every argument after the output path is a sample directory. The list may be empty.
        const std::vector<std::filesystem::path> dirs(args.begin() + 2, args.end());
        const std::vector<std::uint8_t> song =
            synthplay::songtext::compileSong(text, args[0], synthplay::readingFiles(dirs, presetDirs)).bytes;
        std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
        if (!out) throw std::runtime_error("cannot write " + args[1]);
    } catch (const std::exception& e) {
        std::cerr << "songc: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
