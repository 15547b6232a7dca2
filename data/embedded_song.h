// The song the program carries inside itself, embedded as bytes at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace synthplay {

// Defined in the source the build generates from the compiled song.
extern const std::uint8_t kEmbeddedSong[];
extern const std::size_t kEmbeddedSongSize;

inline std::span<const std::uint8_t> embeddedSong() { return {kEmbeddedSong, kEmbeddedSongSize}; }

}  // namespace synthplay
