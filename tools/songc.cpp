// Build-time song compiler: song text in, song bytes out.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/song.h"
#include "songtext/song_text.h"

// songc INPUT.txt OUTPUT.bin [SAMPLE_DIR...]
int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: songc INPUT.txt OUTPUT.bin [SAMPLE_DIR...]\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::filesystem::path> dirs(argv + 3, argv + argc);
        const std::vector<std::uint8_t> song = synthplay::songtext::compileSongText(text.str(), argv[1], dirs);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "songc: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
