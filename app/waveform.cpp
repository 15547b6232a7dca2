// Per-column sample ranges and the waveform picture.
#include "app/waveform.h"

#include <algorithm>
#include <cmath>

#include "app/picture.h"

namespace synthplay {

namespace {

constexpr Rgb kBackground{255, 255, 255};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kWave{30, 90, 180};
// Drawn for a column whose range in that channel goes past -1 or +1.
constexpr Rgb kClipped{210, 30, 30};
constexpr Rgb kCentre{200, 200, 200};

}  // namespace

// The total is kept at least 1, so the column arithmetic never divides by zero. The column count
// is clamped to the frame count. For example, 300 frames over 800 columns gives 300 columns, one
// frame each, and 0 frames gives 1 column.
Waveform::Waveform(int sampleRate, std::int64_t totalFrames, int columns, std::int64_t startFrame)
    : rate(sampleRate),
      total(std::max<std::int64_t>(totalFrames, 1)),
      start(startFrame),
      columnCount(static_cast<int>(std::clamp<std::int64_t>(totalFrames, 1, columns))),
      ranges(static_cast<std::size_t>(columnCount) * 2),
      touched(static_cast<std::size_t>(columnCount), false) {}

void Waveform::add(const float* interleaved, std::int64_t frames) {
    for (std::int64_t i = 0; i < frames && position < total; ++i, ++position) {
        // For example, with a total of 1000 and 800 columns, position 999 maps to column 799.
        // Since position stays below total, the column always stays below columnCount.
        const auto column = static_cast<std::size_t>(position * columnCount / total);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            const float v = interleaved[2 * i + static_cast<std::int64_t>(ch)];
            Range& r = ranges[column * 2 + ch];
            // The first sample seeds both ends of the range, so the zero default is never taken
            // for a sample. A column no frame reaches keeps {0, 0} and shows as a dot on the
            // centre line.
            if (!touched[column]) r = {v, v};
            r.low = std::min(r.low, v);
            r.high = std::max(r.high, v);
        }
        // This is set only after both channels, so the right channel is also seeded from its own
        // first sample.
        touched[column] = true;
    }
}

void Waveform::writePng(int fd, const std::string& name) const {
    constexpr int kLane = 150, kGap = 10, kLeft = 40, kTop = 10, kBottom = 30, kRight = 20;
    // The picture is one pixel per column plus margins, and 10 + 300 + 10 + 30 = 350 pixels high.
    Picture picture(kLeft + columnCount + kRight, kTop + 2 * kLane + kGap + kBottom, kBackground);
    for (int ch = 0; ch < 2; ++ch) {
        const PlotArea lane{kLeft, kTop + ch * (kLane + kGap), columnCount, kLane};
        // Sample value v sits at the lane's centre minus v times half its height.
        auto yOf = [&](double v) {
            // For example, +1 maps to lane.y, -1 to lane.y + 149, and 0 to lane.y + 75. Clipped
            // values are clamped to the lane's edge.
            return lane.y + static_cast<int>(std::lround((1.0 - std::clamp(v, -1.0, 1.0)) * (kLane - 1) / 2.0));
        };
        picture.fill(lane.x, yOf(0.0), lane.width, 1, kCentre);
        for (int c = 0; c < columnCount; ++c) {
            const Range r = range(c, ch);
            const bool clipped = r.high > 1.0f || r.low < -1.0f;
            // Higher values sit higher, so the top comes from high. Since low never exceeds high,
            // the height is at least 1.
            const int top = yOf(r.high), bottom = yOf(r.low);
            picture.fill(lane.x + c, top, 1, bottom - top + 1, clipped ? kClipped : kWave);
        }
        picture.fill(lane.x - 1, lane.y, 1, lane.height, kInk);
        for (const double v : {1.0, 0.0, -1.0}) {
            const char* label = v > 0 ? "+1" : v < 0 ? "-1" : "0";
            picture.fill(lane.x - 4, yOf(v), 3, 1, kInk);
            picture.text(lane.x - 6 - Picture::textWidth(label), yOf(v) - 3, label, kInk);
        }
        picture.text(2, lane.y + kLane / 2 - 14, ch == 0 ? "L" : "R", kInk);
    }
    const PlotArea all{kLeft, kTop, columnCount, 2 * kLane + kGap};
    drawTimeAxis(picture, all, static_cast<double>(start) / rate, static_cast<double>(start + total) / rate, kInk);
    picture.writePng(fd, name);
}

}  // namespace synthplay
