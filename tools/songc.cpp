// Build-time song compiler: song text in, song bytes out.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <string>

#include "engine/song.h"
#include "songtext/song_text.h"

namespace {

std::string readFile(const char* name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// songc --decompile INPUT.bin OUTPUT.txt: the song's text, faults marked.
int decompile(const char* input, const char* output) {
    const std::string bytes = readFile(input);
    const synthplay::songtext::DecompileResult result = synthplay::songtext::decompileChecked(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << result.text;
    if (!out) throw std::runtime_error(std::string("cannot write ") + output);
    return result.faults.empty() ? 0 : 1;
}

}  // namespace

// songc INPUT.txt OUTPUT.bin [SAMPLE_DIR...]
// songc --decompile INPUT.bin OUTPUT.txt
int main(int argc, char** argv) {
    if (argc < 3 || (std::string(argv[1]) == "--decompile" && argc != 4)) {
        std::cerr << "usage: songc INPUT.txt OUTPUT.bin [SAMPLE_DIR...]\n       songc --decompile INPUT.bin OUTPUT.txt\n";
        return 2;
    }
    try {
        if (std::string(argv[1]) == "--decompile") return decompile(argv[2], argv[3]);
        const std::string text = readFile(argv[1]);
        std::vector<std::filesystem::path> dirs(argv + 3, argv + argc);
        const std::vector<std::uint8_t> song = synthplay::songtext::compileSongText(text, argv[1], dirs);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "songc: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
