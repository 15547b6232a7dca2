// An RGB picture with a tiny bitmap font, labelled axes, and PNG output through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace synthplay {

struct Rgb {
    std::uint8_t r, g, b;
};

class Picture {
public:
    Picture(int width, int height, Rgb background);

    int width() const { return w; }
    int height() const { return h; }
    Rgb at(int x, int y) const;
    // Pixels outside the picture are dropped.
    void set(int x, int y, Rgb colour);
    void fill(int x, int y, int width, int height, Rgb colour);
    // Text in the built-in 5x7 font, one pixel between letters, (x, y) the top
    // left corner. Digits, ". - + :" and the letters of units (Hz, k, s, dB, L,
    // R); anything else is a blank.
    void text(int x, int y, std::string_view text, Rgb colour);
    static int textWidth(std::string_view text) { return static_cast<int>(text.size()) * 6 - 1; }
    static constexpr int kTextHeight = 7;

    // Writes the picture as an 8-bit RGB PNG into the open descriptor `fd`
    // (which stays the caller's); `name` is the file named in errors. The
    // file carries no time, so the same picture gives the same bytes.
    void writePng(int fd, const std::string& name) const;

private:
    int w, h;
    std::vector<std::uint8_t> rgb;
};

// A plot area inside a picture, in pixels.
struct PlotArea {
    int x, y, width, height;
};

// Ticks and labels in seconds (or minutes:seconds) under `area` for the time
// from `startSeconds` to `endSeconds` spread over its width.
void drawTimeAxis(Picture& picture, const PlotArea& area, double startSeconds, double endSeconds, Rgb colour);

}  // namespace synthplay
