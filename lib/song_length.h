// How long a song plays or renders when nobody says: to its last event and a tail, within a cap.
#pragma once

#include <algorithm>
#include <cstdint>

namespace synthplay {

// Time rendered after the song's last event or automation point, for releases and echoes.
inline constexpr int kDefaultTailSeconds = 3;
// The default length never goes beyond this; an explicit length may.
inline constexpr int kMaxDefaultSeconds = 3600;

// The frames a song plays or renders by default, from `startFrame`: up to its
// last event (at `lastEvent`) plus the tail, at most kMaxDefaultSeconds at
// `sampleRate`. Sets `capped` when the cap cut it.
inline std::int64_t defaultRenderFrames(std::int64_t lastEvent, std::int32_t sampleRate, std::int64_t startFrame,
                                        bool& capped) {
    const std::int64_t end = lastEvent + std::int64_t{kDefaultTailSeconds} * sampleRate;
    const std::int64_t cap = std::int64_t{kMaxDefaultSeconds} * sampleRate;
    capped = end - startFrame > cap;
    return std::min(end - startFrame, cap);
}

}  // namespace synthplay
