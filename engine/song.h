// A loaded song: header values, its channels, the render lock and the playing flag.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/channel.h"

namespace synthplay {

// A song that does not follow the format: where (byte offset from the start of
// the song data) and why.
class SongFormatError : public std::runtime_error {
public:
    SongFormatError(std::size_t offset, const std::string& cause)
        : std::runtime_error(cause), offset(offset) {}
    const std::size_t offset;
};

// Limits that keep a hostile file from asking for unbounded memory; every
// real song lies far inside them.
inline constexpr std::int32_t kMinSampleRate = 1000;
inline constexpr std::int32_t kMaxSampleRate = 192000;
inline constexpr std::size_t kMaxSongMemory = std::size_t{1} << 30;

class Song {
public:
    // Builds every channel and device from the song data, with the random
    // source starting from 1 for the draws made while building, then resets it
    // so playback draws the sequence that starts from 1 too.
    // Throws SongFormatError for anything outside the format.
    explicit Song(std::span<const std::uint8_t> data);
    ~Song();

    std::int32_t tempo = 0;
    std::int32_t sampleRate = 0;
    std::vector<std::unique_ptr<Channel>> channels;

    // Guards rendering against the one change the player makes while it runs.
    std::mutex lock;
    bool playing = false;
};

}  // namespace synthplay
