// Pictures of a render: the spectrogram's analysis, the waveform's ranges, and PNG files that read back.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/spectrogram.h"
#include "app/waveform.h"

using namespace synthplay;
namespace fs = std::filesystem;

namespace {

// Interleaved stereo: the same sine on both sides.
std::vector<float> tone(double frequency, double amplitude, int rate, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
        out[2 * static_cast<std::size_t>(i)] = out[2 * static_cast<std::size_t>(i) + 1] = v;
    }
    return out;
}

struct PngSize {
    png_uint_32 width = 0, height = 0;
};

PngSize readPngSize(const fs::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    PngSize size;
    if (png_image_begin_read_from_file(&image, path.c_str()) != 0) size = {image.width, image.height};
    png_image_free(&image);
    return size;
}

// Writes `picture` to a file in a fresh folder; returns its path.
template <typename Picture>
fs::path writeToFile(const Picture& picture, const std::string& name) {
    const fs::path path = fs::temp_directory_path() / ("synthplay-picture-" + std::to_string(::getpid()) + "-" + name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    picture.writePng(fd, path.string());
    ::close(fd);
    return path;
}

}  // namespace

TEST(Spectrogram, AToneShowsItsPeakAtItsBinAndLevel) {
    struct Case {
        double frequency;
        double amplitude;
        int rate;
        int peakBin;     // frequency * kFftSize / rate, rounded
        double levelDb;  // of a sine against full scale
    };
    const Case cases[] = {
        {1000.0, 1.0, 48000, 85, 0.0},  // between bins 85 and 86: the window's main lobe
        {100.0 * 44100 / Spectrogram::kFftSize, 0.5, 44100, 100, -6.02},  // on a bin
        {3000.0, 0.1, 8000, 1536, -20.0},
        {250.0, 1.0, 16000, 64, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        const int frames = c.rate * 2;
        Spectrogram spectrogram(c.rate, frames, 20);
        const std::vector<float> signal = tone(c.frequency, c.amplitude, c.rate, frames);
        // In uneven pieces, as render passes come.
        for (int done = 0; done < frames;) {
            const int piece = std::min(777, frames - done);
            spectrogram.add(signal.data() + 2 * static_cast<std::size_t>(done), piece);
            done += piece;
        }
        ASSERT_EQ(spectrogram.columns(), 20);
        for (int column = 0; column < spectrogram.columns(); ++column) {
            EXPECT_EQ(spectrogram.peakBin(column), c.peakBin) << "column " << column;
        }
        // The last column is all tone; a sine between bins loses up to 1.5 dB to the window.
        const int last = spectrogram.columns() - 1;
        EXPECT_NEAR(spectrogram.levelDb(last, c.peakBin), c.levelDb, 1.5);
        EXPECT_LT(spectrogram.levelDb(last, c.peakBin / 2), c.levelDb - 60.0) << "far from the tone";
        EXPECT_NEAR(spectrogram.binFrequency(c.peakBin), c.frequency, static_cast<double>(c.rate) / Spectrogram::kFftSize);
    }
}

TEST(Spectrogram, SilenceIsTheFloorAndColumnsFollowTheSignalInTime) {
    // A second of silence, then a second of tone: the columns of the first
    // half are silent, those of the second half loud from the one whose
    // window holds tone enough.
    const int rate = 8000;
    std::vector<float> signal(static_cast<std::size_t>(rate) * 2, 0.0f);
    const std::vector<float> loud = tone(1000.0, 1.0, rate, rate);
    signal.insert(signal.end(), loud.begin(), loud.end());
    Spectrogram spectrogram(rate, 2 * rate, 10);
    spectrogram.add(signal.data(), 2 * rate);
    const int bin = 512;
    for (int c = 0; c < 5; ++c) EXPECT_EQ(spectrogram.levelDb(c, bin), Spectrogram::kFloorDb) << c;
    EXPECT_GT(spectrogram.levelDb(5, bin), -40.0) << "the window reaches into the tone";
    for (int c = 6; c < 10; ++c) EXPECT_GT(spectrogram.levelDb(c, bin), -3.0) << c;
}

TEST(Pictures, PngFilesReadBackWithTheirSizeAndTheSameBytes) {
    const int rate = 8000;
    const std::vector<float> signal = tone(440.0, 0.8, rate, 3 * rate);
    struct Case {
        std::int64_t frames;  // fewer frames than columns: a column per frame
        int columns;
    };
    for (const Case c : {Case{3 * rate, 800}, Case{300, 300}}) {
        Spectrogram spectrogram(rate, c.frames, Spectrogram::kColumns);
        spectrogram.add(signal.data(), c.frames);
        Waveform waveform(rate, c.frames, Waveform::kColumns);
        waveform.add(signal.data(), c.frames);
        ASSERT_EQ(spectrogram.columns(), c.columns);
        ASSERT_EQ(waveform.columns(), c.columns);

        const fs::path first = writeToFile(spectrogram, "s1.png");
        const fs::path second = writeToFile(spectrogram, "s2.png");
        const PngSize size = readPngSize(first);
        // The plot is a column per pixel, with room for the frequency labels
        // on the left and the dB scale on the right.
        EXPECT_EQ(size.width, static_cast<png_uint_32>(c.columns + 130));
        EXPECT_EQ(size.height, 442u);
        std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
        EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b), {}));

        const fs::path wave = writeToFile(waveform, "w.png");
        const PngSize waveSize = readPngSize(wave);
        EXPECT_EQ(waveSize.width, static_cast<png_uint_32>(c.columns + 60));
        EXPECT_EQ(waveSize.height, 350u);
        for (const fs::path& p : {first, second, wave}) fs::remove(p);
    }
}

TEST(Pictures, TheWaveformKeepsEachColumnsExtremes) {
    // Four frames over two columns: left 0.5, -0.25 | 1.5, 0; right the negatives.
    const std::vector<float> signal{0.5f, -0.5f, -0.25f, 0.25f, 1.5f, -1.5f, 0.0f, 0.0f};
    Waveform waveform(8000, 4, 2);
    waveform.add(signal.data(), 4);
    EXPECT_EQ(waveform.range(0, 0).low, -0.25f);
    EXPECT_EQ(waveform.range(0, 0).high, 0.5f);
    EXPECT_EQ(waveform.range(1, 0).low, 0.0f);
    EXPECT_EQ(waveform.range(1, 0).high, 1.5f);
    EXPECT_EQ(waveform.range(1, 1).low, -1.5f);
    EXPECT_EQ(waveform.range(1, 1).high, 0.0f);
}
