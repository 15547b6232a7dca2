// Streaming short-time spectra with FFTW, and the spectrogram picture.
#include "app/spectrogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/picture.h"

namespace synthplay {

namespace {

// The colour scale spans kTopDb down to kBottomDb; stored levels reach lower, to kFloorDb, but
// heat() paints everything under kBottomDb as the first stop.
constexpr Rgb kBackground{255, 255, 255};
constexpr Rgb kInk{0, 0, 0};
constexpr float kTopDb = 0.0f;
constexpr float kBottomDb = -120.0f;

// Black through blue, magenta, orange and yellow to white as the level rises
// from the bottom of the scale to its top.
Rgb heat(float db) {
    constexpr std::array<Rgb, 6> kStops{{{0, 0, 0}, {20, 10, 110}, {150, 20, 140}, {235, 80, 40}, {250, 200, 40}, {255, 255, 255}}};
    // x runs 0..5 over the five segments between the six stops; for example -60 dB gives 0.5 × 5 =
    // 2.5.
    const double x = std::clamp((db - kBottomDb) / (kTopDb - kBottomDb), 0.0f, 1.0f) * (kStops.size() - 1);
    // At the top of the scale x is exactly 5, so i is held at 4 to keep kStops[i + 1] in range.
    const auto i = std::min(static_cast<std::size_t>(x), kStops.size() - 2);
    const double f = x - static_cast<double>(i);
    // With x = 2.5 (i = 2, f = 0.5), red mixes 150 and 235 to 192.5, which lround makes 193.
    auto mix = [f](std::uint8_t a, std::uint8_t b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * f)); };
    return {mix(kStops[i].r, kStops[i + 1].r), mix(kStops[i].g, kStops[i + 1].g), mix(kStops[i].b, kStops[i + 1].b)};
}

}  // namespace

// total is at least 1 for the division in add(), and columnCount is at most totalFrames, so each
// column ends on its own frame; levels start at kFloorDb, so unreached columns read as silence.
Spectrogram::Spectrogram(int sampleRate, std::int64_t totalFrames, int columns, std::int64_t startFrame)
    : rate(sampleRate),
      total(std::max<std::int64_t>(totalFrames, 1)),
      start(startFrame),
      columnCount(static_cast<int>(std::clamp<std::int64_t>(totalFrames, 1, columns))),
      history(kFftSize, 0.0),
      powerSum(kBins, 0.0),
      window(kFftSize),
      levels(static_cast<std::size_t>(columnCount) * kBins, kFloorDb) {
    for (int n = 0; n < kFftSize; ++n) {
        // The periodic Hann window divides by kFftSize, not kFftSize − 1; its sum is kFftSize / 2.
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kFftSize);
        windowGain += window[static_cast<std::size_t>(n)];
    }
    // A sine of amplitude 1 centred on a bin yields a magnitude of sum / 2, which finishColumn()
    // scales back to 0 dB.
    windowGain /= 2.0;
    // The plan is made on these buffers, and fftw_execute() always reads and writes them.
    input = fftw_alloc_real(kFftSize);
    output = fftw_alloc_complex(kBins);
    // Estimated, not measured: the same plan on every run.
    plan = fftw_plan_dft_r2c_1d(kFftSize, input, output, FFTW_ESTIMATE);
}

Spectrogram::~Spectrogram() {
    // The plan is destroyed before the buffers it refers to are freed.
    fftw_destroy_plan(plan);
    fftw_free(output);
    fftw_free(input);
}

void Spectrogram::add(const float* interleaved, std::int64_t frames) {
    // Frames after the last column are ignored.
    for (std::int64_t i = 0; i < frames && column < columnCount; ++i) {
        // The mid sample goes where historyNext points, overwriting the oldest sample in the ring.
        history[historyNext] = 0.5 * (static_cast<double>(interleaved[2 * i]) + interleaved[2 * i + 1]);
        historyNext = (historyNext + 1) % kFftSize;
        ++position;
        // Regular spectra do not overlap: one per kFftSize frames.
        if (++sinceAnalysis == kFftSize) analyse();
        // Column c ends at frame (c + 1) * total / columns.
        if (position * columnCount >= (column + 1) * total) {
            // A column shorter than kFftSize may end before any spectrum; analysing the latest
            // kFftSize samples then keeps spectra above zero for the division in finishColumn().
            if (spectra == 0) analyse();
            finishColumn();
        }
    }
}

void Spectrogram::analyse() {
    for (int n = 0; n < kFftSize; ++n) {
        // historyNext points at the oldest sample, so offset n unrolls the ring in time order.
        const std::size_t oldestFirst = (historyNext + static_cast<std::size_t>(n)) % kFftSize;
        input[n] = history[oldestFirst] * window[static_cast<std::size_t>(n)];
    }
    fftw_execute(plan);
    for (int k = 0; k < kBins; ++k) powerSum[static_cast<std::size_t>(k)] += output[k][0] * output[k][0] + output[k][1] * output[k][1];
    ++spectra;
    // The next regular spectrum is counted from here, including after the forced one in add().
    sinceAnalysis = 0;
}

void Spectrogram::finishColumn() {
    const double unit = windowGain * windowGain;
    float* out = levels.data() + static_cast<std::size_t>(column) * kBins;
    for (int k = 0; k < kBins; ++k) {
        // Mean power over the column's spectra, divided by windowGain², so a full-scale centred
        // sine gives power 1, that is 0 dB.
        const double power = powerSum[static_cast<std::size_t>(k)] / spectra / unit;
        // Zero power would make log10 infinite; it and anything quieter is stored as kFloorDb.
        out[k] = power > 0.0 ? std::max(static_cast<float>(10.0 * std::log10(power)), kFloorDb) : kFloorDb;
    }
    std::fill(powerSum.begin(), powerSum.end(), 0.0);
    spectra = 0;
    ++column;
}

int Spectrogram::peakBin(int c) const {
    const float* row = levels.data() + static_cast<std::size_t>(c) * kBins;
    // Among equal levels, max_element returns the lowest bin.
    return static_cast<int>(std::max_element(row, row + kBins) - row);
}

void Spectrogram::writePng(int fd, const std::string& name) const {
    constexpr int kPlotHeight = 400;
    constexpr int kLeft = 50, kTop = 12, kBottom = 30, kScaleGap = 16, kScaleWidth = 14, kRight = 50;
    const PlotArea plot{kLeft, kTop, columnCount, kPlotHeight};
    Picture picture(kLeft + columnCount + kScaleGap + kScaleWidth + kRight, kTop + kPlotHeight + kBottom, kBackground);

    // Rows from the lowest resolved frequency (20 Hz at least) to half the
    // rate, equally spaced in log frequency; a row shows the loudest bin
    // between its own frequency and the next row's.
    const double lowest = std::max(20.0, binFrequency(1));
    const double highest = rate / 2.0;
    auto rowFrequency = [&](double row) { return lowest * std::pow(highest / lowest, row / (kPlotHeight - 1)); };
    for (int row = 0; row < kPlotHeight; ++row) {
        const int first = std::clamp(static_cast<int>(std::floor(rowFrequency(row) * kFftSize / rate)), 0, kBins - 1);
        // last is never below first, so each row shows at least one bin; at low frequencies
        // several rows show the same bin.
        const int last = std::clamp(static_cast<int>(std::floor(rowFrequency(row + 1) * kFftSize / rate)), first, kBins - 1);
        // Row 0 is drawn at the bottom.
        const int y = plot.y + plot.height - 1 - row;
        for (int c = 0; c < columnCount; ++c) {
            float level = kFloorDb;
            for (int k = first; k <= last; ++k) level = std::max(level, levelDb(c, k));
            picture.set(plot.x + c, y, heat(level));
        }
    }

    // Frequency ticks at 1, 2 and 5 times the powers of ten.
    for (double decade = 10.0; decade < highest; decade *= 10.0) {
        for (const double m : {1.0, 2.0, 5.0}) {
            const double f = decade * m;
            if (f < lowest || f > highest) continue;
            const int y = plot.y + plot.height - 1 -
                          static_cast<int>(std::lround(std::log(f / lowest) / std::log(highest / lowest) * (kPlotHeight - 1)));
            picture.fill(plot.x - 4, y, 4, 1, kInk);
            char label[16];
            // %g drops trailing zeros: 2000 Hz becomes "2k" and 500 Hz stays "500".
            if (f >= 1000.0) std::snprintf(label, sizeof label, "%gk", f / 1000.0);
            else std::snprintf(label, sizeof label, "%g", f);
            // The label is right-aligned, ending 6 pixels left of the axis.
            picture.text(plot.x - 6 - Picture::textWidth(label), y - 3, label, kInk);
        }
    }
    picture.text(2, plot.y - 10 < 0 ? 0 : plot.y - 10, "Hz", kInk);
    picture.fill(plot.x - 1, plot.y, 1, plot.height, kInk);
    drawTimeAxis(picture, plot, static_cast<double>(start) / rate, static_cast<double>(start + total) / rate, kInk);

    // The colour scale with a label every 20 dB.
    const int scaleX = plot.x + plot.width + kScaleGap;
    for (int row = 0; row < kPlotHeight; ++row) {
        const float db = kBottomDb + (kTopDb - kBottomDb) * static_cast<float>(row) / (kPlotHeight - 1);
        picture.fill(scaleX, plot.y + plot.height - 1 - row, kScaleWidth, 1, heat(db));
    }
    // This gives seven labels: -120, -100, …, 0.
    for (int db = static_cast<int>(kBottomDb); db <= static_cast<int>(kTopDb); db += 20) {
        const int y = plot.y + plot.height - 1 -
                      static_cast<int>(std::lround((db - kBottomDb) / (kTopDb - kBottomDb) * (kPlotHeight - 1)));
        picture.fill(scaleX + kScaleWidth, y, 3, 1, kInk);
        picture.text(scaleX + kScaleWidth + 5, y - 3, std::to_string(db), kInk);
    }
    picture.text(scaleX + kScaleWidth + 5, plot.y + plot.height + 6, "dB", kInk);
    picture.writePng(fd, name);
}

}  // namespace synthplay
