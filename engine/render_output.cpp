// The master conversion from float buffers to 16-bit PCM.
#include "engine/render_output.h"

#include <cmath>
#include <cstring>

#include "engine/param_source.h"
#include "engine/song.h"

namespace synthplay {

std::int16_t toPcm16(float sample) {
    // Scaled in double, so the product of any float and 32768 is exact before the range checks.
    const double scaled = static_cast<double>(sample) * 32768.0;
    if (std::isnan(scaled)) return 0;
    // A sample of 1.0 scales to 32768, past the 16-bit maximum, so it is clamped to 32767.
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    return static_cast<std::int16_t>(roundHalfEven(scaled));
}

void renderOutput(Song& song, std::int16_t* region, int samples) {
    if (!song.playing) {
        // While the song is not playing, the region is silence and no channel advances.
        std::memset(region, 0, static_cast<std::size_t>(samples) * sizeof(std::int16_t));
        return;
    }
    const int frames = samples / 2;
    // Channels advance in index order, so the master, the last channel, renders after the channels
    // it reads.
    for (auto& channel : song.channels) channel->process(frames);
    const Channel& master = *song.channels.back();
    const float* left = master.buffer(0);
    const float* right = master.buffer(1);
    // Even indices take left and odd ones right, from frame i / 2: i = 5 reads right[2].
    for (int i = 0; i < samples; ++i) region[i] = toPcm16((i % 2 == 0 ? left : right)[i / 2]);
}

}  // namespace synthplay
