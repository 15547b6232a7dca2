// The song built for rendering: its channels with their devices, its rate and its random source.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/random_source.h"
#include "engine/channel.h"
#include "engine/song_data.h"

namespace synthplay {

class Mixer {
public:
    // Builds every channel and device from checked song data, with the random
    // source starting from 1 for the draws made while building, then resets it
    // so playback draws the sequence that starts from 1 too. Throws
    // SongFormatError for a parameter block a device refuses.
    explicit Mixer(SongData data);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Every channel renders `frames` frames (1 .. one second), in index order.
    // Returns false when `cancel` was seen set between channels or devices:
    // the pass is then unfinished and the song fit only for destruction.
    bool process(int frames);

    // Set by another thread to cut a long pass short; null: never.
    const std::atomic<bool>* cancel = nullptr;
    const Channel& master() const { return *channels.back(); }

    std::int32_t tempo = 0;
    std::int32_t sampleRate = 0;
    RandomSource random;
    std::vector<std::unique_ptr<Channel>> channels;
};

}  // namespace synthplay
