// The song format as plain data: parsed and checked without building any device,
// and written back byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/channel.h"
#include "engine/device_registry.h"

namespace synthplay {

// A song that does not follow the format: where (byte offset from the start of
// the song data) and why.
class SongFormatError : public std::runtime_error {
public:
    SongFormatError(std::size_t offset, const std::string& cause) : std::runtime_error(cause), offset(offset) {}
    const std::size_t offset;
};

// Limits that keep a hostile file from asking for unbounded memory; every
// real song lies far inside them.
inline constexpr std::int32_t kMinSampleRate = 1000;
inline constexpr std::int32_t kMaxSampleRate = 192000;
inline constexpr std::size_t kMaxSongMemory = std::size_t{1} << 30;

struct DeviceEntry {
    DeviceType type = DeviceType::FmSynth;
    std::vector<std::uint8_t> block;  // the parameter block exactly as stored
    std::size_t blockOffset = 0;      // where the block starts in the song data
};

struct LaneData {
    std::int32_t deviceIndex = 0;
    std::int32_t parameter = 0;
    std::vector<AutomationPoint> points;
};

struct ChannelData {
    float gain = 1.0f;
    std::vector<ChannelRoute> routes;
    std::vector<DeviceEntry> devices;
    std::vector<NoteEvent> events;  // kind, note and velocity are bytes widened
    std::vector<LaneData> lanes;
};

// Names that help people find their way round a song; they never change the
// sound. Stored in an optional chunk after the last channel record: a song
// whose names are all empty is written without it.
struct SongNames {
    std::string title;
    std::vector<std::string> channels;                   // empty, or one per channel ("" where unnamed)
    std::vector<std::vector<std::string>> deviceLabels;  // empty, or one list per channel, one per device

    bool empty() const;
};

// The names chunk: its tag (the bytes "NAME"), the version this program
// writes and reads, and the longest name, title or label in bytes. A name is
// UTF-8 without control characters or double quotes.
inline constexpr char kNamesChunkTag[4] = {'N', 'A', 'M', 'E'};
inline constexpr std::int32_t kNamesChunkVersion = 1;
inline constexpr std::size_t kMaxNameBytes = 256;

// Why the names chunk cannot carry `name` ("300 bytes long, more than the 256
// a name may have", "not UTF-8 (byte 255)", "not plain text (control
// character 9)"), or empty when it can: for writers that check names where
// they are written.
std::string songNameProblem(std::string_view name);

struct SongData {
    std::int32_t tempo = 120;
    std::int32_t sampleRate = 44100;
    std::vector<ChannelData> channels;
    SongNames names;
};

// Reads and checks the record stream: every count against the bytes present,
// the sample rate, device types, route sources and targets, lane device
// indices, the names chunk, trailing bytes and the memory the song would need
// once parsed and built (its bytes included), which must not exceed
// `memoryBudget`. Nothing is allocated for a song that fails a check. Throws
// SongFormatError with the byte offset of the fault; over the budget, the
// offset of the record that takes the count past it and both figures in MiB.
SongData parseSongData(std::span<const std::uint8_t> bytes, std::size_t memoryBudget = kMaxSongMemory);

// The memory the budget counts for a song (see parseSongData); throws
// SongFormatError for a song outside the format.
std::size_t songMemoryNeed(std::span<const std::uint8_t> bytes);

// The inverse of parseSongData for any song it accepts; the names chunk is
// written when a name is not empty. Throws std::invalid_argument for names
// the loader would refuse (counts that do not match the channels and
// devices, a name too long or not clean UTF-8).
std::vector<std::uint8_t> encodeSongData(const SongData& song);

// The frame of the last note event or automation point of any channel (0 for
// a song without either).
std::int64_t lastEventFrame(const SongData& song);

}  // namespace synthplay
