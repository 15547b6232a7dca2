// The song facade: rendering the master to 16-bit or float, the position and the channel levels.
#include "engine/song.h"

#include <algorithm>
#include <cmath>

namespace synthplay {

std::int16_t toPcm16(float sample) {
    const double scaled = static_cast<double>(sample) * 32768.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    // Within the 16-bit range adding and removing 1.5 · 2^52 rounds to the
    // nearest whole number with ties to even, as the default rounding does.
    constexpr double kRoundingShift = 6755399441055744.0;
    return static_cast<std::int16_t>((scaled + kRoundingShift) - kRoundingShift);
}

Song::Song(std::span<const std::uint8_t> bytes) : Song(parseSongData(bytes)) {}

Song::Song(SongData data) : mixer_(std::move(data)) {}

void Song::setMaxRenderFrames(int frames) {
    mixer_.setBlockCapacity(std::clamp(frames, 1, static_cast<int>(mixer_.sampleRate)));
    lastFrames = 0;
}

bool Song::advance(int frames) {
    if (!mixer_.process(frames)) return false;
    renderedFrames += frames;
    lastFrames = frames;
    return true;
}

bool Song::render(std::int16_t* interleaved, int frames) {
    if (!advance(frames)) return false;
    const Channel& master = mixer_.master();
    const float* left = master.buffer(0);
    const float* right = master.buffer(1);
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = toPcm16(left[i]);
        interleaved[2 * i + 1] = toPcm16(right[i]);
    }
    return true;
}

bool Song::render(float* interleaved, int frames) {
    if (!advance(frames)) return false;
    const Channel& master = mixer_.master();
    for (int i = 0; i < frames; ++i) {
        interleaved[2 * i] = master.buffer(0)[i];
        interleaved[2 * i + 1] = master.buffer(1)[i];
    }
    return true;
}

void Song::channelPeaks(std::span<float> peaks) const {
    const std::size_t count = std::min(peaks.size(), mixer_.channels.size());
    for (std::size_t c = 0; c < count; ++c) {
        const Channel& channel = *mixer_.channels[c];
        float peak = 0.0f;
        for (int k = 0; k < 2; ++k) {
            const float* b = channel.buffer(k);
            for (int i = 0; i < lastFrames; ++i) peak = std::max(peak, std::fabs(b[i]));
        }
        peaks[c] = peak;
    }
}

}  // namespace synthplay
