// The envelope of a rendered signal, column by column, and its labelled picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synthplay {

// The lowest and highest sample of each channel within each column as the
// signal streams by; `totalFrames` are spread over `columns` columns.
class Waveform {
public:
    static constexpr int kColumns = 800;

    // `startFrame`: where the signal starts in the song, for the time axis.
    Waveform(int sampleRate, std::int64_t totalFrames, int columns, std::int64_t startFrame = 0);

    // Interleaved left/right frames, in order; at most totalFrames in all.
    void add(const float* interleaved, std::int64_t frames);

    struct Range {
        float low = 0.0f, high = 0.0f;
    };
    // Channel 0 (left) or 1 (right) within a column.
    Range range(int column, int channel) const { return ranges[static_cast<std::size_t>(column) * 2 + static_cast<std::size_t>(channel)]; }
    int columns() const { return columnCount; }

    // Two lanes, left above right, from -1 to +1, time across.
    void writePng(int fd, const std::string& name) const;

private:
    const int rate;
    const std::int64_t total;
    const std::int64_t start;
    const int columnCount;
    std::int64_t position = 0;
    std::vector<Range> ranges;  // columns x 2
    std::vector<bool> touched;  // a column has its first sample
};

}  // namespace synthplay
