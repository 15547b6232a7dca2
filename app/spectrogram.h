// The short-time spectrum of a rendered signal, column by column, and its labelled picture.
#pragma once

#include <fftw3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace synthplay {

// Analyses the mid signal (left + right) / 2 as it streams by. The signal's
// `totalFrames` are spread over `columns` columns; each column is the mean
// power of the Hann-windowed spectra of kFftSize frames that end inside it
// (one spectrum every kFftSize frames, or the one ending at the column's end
// when the column is shorter). Levels are in dB relative to a full-scale sine.
class Spectrogram {
public:
    static constexpr int kFftSize = 4096;
    static constexpr int kBins = kFftSize / 2 + 1;
    static constexpr int kColumns = 800;  // the picture's width in columns
    static constexpr float kFloorDb = -160.0f;

    // `startFrame`: where the signal starts in the song, for the time axis.
    Spectrogram(int sampleRate, std::int64_t totalFrames, int columns, std::int64_t startFrame = 0);
    ~Spectrogram();
    Spectrogram(const Spectrogram&) = delete;
    Spectrogram& operator=(const Spectrogram&) = delete;

    // Interleaved left/right frames, in order; at most totalFrames in all.
    void add(const float* interleaved, std::int64_t frames);

    int columns() const { return columnCount; }
    double binFrequency(int bin) const { return static_cast<double>(bin) * rate / kFftSize; }
    // A finished column's level at `bin` (kFloorDb for columns not reached).
    float levelDb(int column, int bin) const { return levels[static_cast<std::size_t>(column) * kBins + static_cast<std::size_t>(bin)]; }
    // The loudest bin of a finished column.
    int peakBin(int column) const;

    // The picture: time across, frequency up on a log axis in Hz, level as
    // colour with its dB scale beside.
    void writePng(int fd, const std::string& name) const;

private:
    void analyse();
    void finishColumn();

    // --- the signal's layout ---
    const int rate;
    const std::int64_t total;
    const std::int64_t start;
    const int columnCount;

    // --- the last kFftSize mid samples, a ring; zeros before the signal ---
    std::vector<double> history;
    std::size_t historyNext = 0;
    std::int64_t position = 0;   // frames seen
    int sinceAnalysis = 0;       // frames since the last spectrum

    // --- the column being filled ---
    int column = 0;
    std::vector<double> powerSum;  // per bin, over the column's spectra
    int spectra = 0;

    // --- the transform ---
    std::vector<double> window;
    double windowGain = 0.0;  // sum of the window / 2: the magnitude of a unit sine
    double* input = nullptr;
    fftw_complex* output = nullptr;
    fftw_plan plan = nullptr;

    std::vector<float> levels;  // columns x kBins, in dB
};

}  // namespace synthplay
