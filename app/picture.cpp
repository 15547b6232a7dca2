// Pixels, the bitmap font, the time axis and the PNG writer.
#include "app/picture.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "app/command_error.h"

namespace synthplay {

namespace {

// 5x7 glyphs, one row per byte, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};

// A character with no entry here draws nothing but still takes its place in the text.
constexpr std::array<Glyph, 23> kFont{{
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'k', {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}}, {'s', {0x00, 0x00, 0x0E, 0x10, 0x0E, 0x01, 0x1E}},
    {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
}};

// Linear search over the table; nullptr for any character it does not hold.
const Glyph* glyphFor(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// Closes the stream libpng writes to, however writing ends.
struct PngWrite {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // info is passed only if it was made; fclose closes the FILE's own duplicated descriptor,
    // never the caller's.
    ~PngWrite() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

}  // namespace

Picture::Picture(int width, int height, Rgb background)
    : w(width), h(height), rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    fill(0, 0, width, height, background);
}

Rgb Picture::at(int x, int y) const {
    // Unlike set, there is no bounds check: x must be in [0, width) and y in [0, height).
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Picture::set(int x, int y, Rgb colour) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    // Pixel (x, y) starts at byte (y*w + x)*3; in a picture 4 pixels wide, (2, 1) starts at byte
    // 18.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 3;
    rgb[i] = colour.r;
    rgb[i + 1] = colour.g;
    rgb[i + 2] = colour.b;
}

// Clipping is left to set, so a rectangle partly outside the picture paints only its inside part.
void Picture::fill(int x, int y, int width, int height, Rgb colour) {
    for (int j = y; j < y + height; ++j)
        for (int i = x; i < x + width; ++i) set(i, j, colour);
}

void Picture::text(int x, int y, std::string_view text, Rgb colour) {
    for (const char c : text) {
        if (const Glyph* g = glyphFor(c)) {
            for (int row = 0; row < kTextHeight; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[static_cast<std::size_t>(row)] & (0x10 >> col)) set(x + col, y + row, colour);
        }
        // Five glyph columns plus one gap, which is why textWidth is 6n - 1: three characters span
        // 17 pixels.
        x += 6;
    }
}

void Picture::writePng(int fd, const std::string& name) const {
    PngWrite out;
    // libpng writes through a FILE; fdopen on a duplicate lets PngWrite's fclose close that copy
    // alone.
    const int own = ::dup(fd);
    out.file = own >= 0 ? ::fdopen(own, "wb") : nullptr;
    if (out.file == nullptr) {
        if (own >= 0) ::close(own);
        throw fileError(name, "cannot write the picture");
    }
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (out.png != nullptr) out.info = png_create_info_struct(out.png);
    if (out.png == nullptr || out.info == nullptr) throw fileError(name, "cannot write the picture");
    // libpng reports failures by a long jump back here; nothing with a
    // destructor is created between here and the end of the writing.
    if (setjmp(png_jmpbuf(out.png))) throw fileError(name, "cannot write the picture");
    png_init_io(out.png, out.file);
    png_set_IHDR(out.png, out.info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(out.png, out.info);
    for (int y = 0; y < h; ++y) {
        // Each row is w*3 contiguous bytes, in the same layout that set writes.
        png_write_row(out.png, rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 3);
    }
    png_write_end(out.png, nullptr);
    // Pushes libpng's buffered bytes to the descriptor here, so a write error is reported instead
    // of being lost in the destructor's fclose.
    if (std::fflush(out.file) != 0) throw fileError(name, "cannot write the picture");
}

void drawTimeAxis(Picture& picture, const PlotArea& area, double startSeconds, double endSeconds, Rgb colour) {
    // The smallest step that gives at most ten ticks.
    constexpr std::array<double, 16> kSteps{0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2,
                                            0.5,   1,     2,     5,    10,   30,   60,   300};
    // Kept above zero so the divisions below never divide by zero when start equals end.
    const double span = std::max(endSeconds - startSeconds, 1e-9);
    double step = kSteps.back();
    // For a span of 7 s, every step up to 0.5 gives more than ten ticks; 1 gives 7, so ticks fall
    // each second.
    for (const double s : kSteps) {
        if (span / s <= 10.0) {
            step = s;
            break;
        }
    }
    while (span / step > 10.0) step *= 2.0;
    const int baseline = area.y + area.height;
    picture.fill(area.x, baseline, area.width, 1, colour);
    // k starts at the first multiple of step at or after the start; the 1e-9 keeps a quotient a
    // hair above a whole number from skipping that tick.
    for (auto k = static_cast<long long>(std::ceil(startSeconds / step - 1e-9)); k * step <= endSeconds + 1e-9; ++k) {
        const double t = static_cast<double>(k) * step;
        // The start maps to area.x and the end to area.x + width - 1.
        const int x = area.x + static_cast<int>(std::lround((t - startSeconds) / span * (area.width - 1)));
        picture.fill(x, baseline, 1, 4, colour);
        char label[32];
        if (step >= 60.0) {
            // From a step of one minute on, labels read m:ss, so t = 90 gives 1:30.
            std::snprintf(label, sizeof label, "%d:%02d", static_cast<int>(t) / 60, static_cast<int>(t) % 60);
        } else {
            // Decimals follow the step: a step of 0.05 gives two, as in 0.15s.
            const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
            std::snprintf(label, sizeof label, "%.*fs", decimals, t);
        }
        // The label is centred on its tick, six pixels below the baseline, under the four-pixel
        // tick mark.
        picture.text(x - Picture::textWidth(label) / 2, baseline + 6, label, colour);
    }
}

}  // namespace synthplay
