// A copy of a song's whole changing state, taken at one frame and put back later to play on from there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace synthplay {

// What Song::saveState copies: every channel's place (event cursor,
// position, lanes, random source, live notes) and every device's state
// (parameters, voices, envelopes, filter and delay memories), as plain bytes.
// Sized once by Song::makeState, so that saving into it again allocates
// nothing; it fits every song built from the same song data.
class SongState {
public:
    SongState() = default;

    // The song frame the copy was taken at; −1 while it holds none.
    std::int64_t frame() const { return takenAt; }
    bool empty() const { return takenAt < 0; }
    // The memory the copy takes.
    std::size_t bytes() const { return data.size(); }

private:
    friend class Song;
    std::vector<std::byte> data;
    std::int64_t takenAt = -1;
};

}  // namespace synthplay
