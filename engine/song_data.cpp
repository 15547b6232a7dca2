// Parsing and writing the song format's record stream.
#include "engine/song_data.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/utf8.h"

namespace synthplay {

namespace {

// Sizes of the fixed-length records, used to reject counts that the remaining
// bytes cannot hold before anything is allocated for them.
constexpr std::size_t kRouteBytes = 12;
constexpr std::size_t kDeviceEntryMinBytes = 5;
constexpr std::size_t kEventBytes = 7;
constexpr std::size_t kLaneMinBytes = 12;
constexpr std::size_t kPointBytes = 8;
constexpr std::size_t kChannelMinBytes = 20;

class Reader {
public:
    // Reads `data` from `pos` on; `whole` names what ends where `data` ends.
    explicit Reader(std::span<const std::uint8_t> data, std::size_t pos = 0, const char* whole = "song data")
        : data(data), pos(pos), whole(whole) {}

    std::size_t offset() const { return pos; }
    std::size_t remaining() const { return data.size() - pos; }
    const std::uint8_t* here() const { return data.data() + pos; }

    void need(std::size_t bytes, const char* what) const {
        if (remaining() < bytes) {
            throw SongFormatError(pos, std::string(whole) + " ends inside " + what + " (" + std::to_string(bytes) +
                                           " bytes needed, " + std::to_string(remaining()) + " left)");
        }
    }
    std::int32_t i32(const char* what) {
        need(4, what);
        std::int32_t v;
        std::memcpy(&v, data.data() + pos, 4);
        pos += 4;
        return v;
    }
    float f32(const char* what) {
        need(4, what);
        float v;
        std::memcpy(&v, data.data() + pos, 4);
        pos += 4;
        return v;
    }
    std::uint8_t u8(const char* what) {
        need(1, what);
        return data[pos++];
    }
    void skip(std::size_t n) { pos += n; }
    std::vector<std::uint8_t> bytes(std::size_t n, const char* what) {
        need(n, what);
        std::vector<std::uint8_t> out(data.begin() + static_cast<std::ptrdiff_t>(pos),
                                      data.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        return out;
    }

    // Reads a count and checks that `recordBytes` bytes per entry are present.
    std::int32_t count(const char* what, std::size_t recordBytes) {
        const std::size_t at = pos;
        const std::int32_t n = i32(what);
        if (n < 0) throw SongFormatError(at, std::string("negative ") + what + " " + std::to_string(n));
        if (static_cast<std::size_t>(n) > remaining() / recordBytes) {
            throw SongFormatError(at, std::string(what) + " " + std::to_string(n) + " needs at least " +
                                          std::to_string(static_cast<std::size_t>(n) * recordBytes) +
                                          " more bytes, only " + std::to_string(remaining()) + " left");
        }
        return n;
    }

private:
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
    const char* whole;
};

// What the song will hold in memory once parsed and built, counted from the
// sizes of the real objects and the counts in the file, so that a hostile file
// is refused before any of it is allocated. The parsed data and the built song
// live side by side while the song is built, so both are counted.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t limit) : limit(limit) {}

    void charge(std::size_t bytes, std::size_t at) {
        used += bytes;
        if (used > limit) {
            throw SongFormatError(at, "the song needs at least " + megabytes(used) + " of memory, more than the " +
                                          megabytes(limit) + " a song may use");
        }
    }
    // `count` entries of `entryBytes` in one array.
    void chargeArray(std::size_t count, std::size_t entryBytes, std::size_t at) {
        if (count != 0) charge(count * entryBytes + kAllocationOverhead, at);
    }
    std::size_t total() const { return used; }

private:
    static std::string megabytes(std::size_t bytes) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
        return text;
    }

    const std::size_t limit;
    std::size_t used = 0;
};

// One task in the graph of a parallel pass: its entry in the mixer's task
// list (three 32-bit fields) and the graph's group and prerequisite count, in
// lists that grow by doubling (old and new storage side by side), the list of
// tasks that wait for it with its first entries (a task and a wait each), and
// its counters of a run.
constexpr std::size_t kTaskBytes = 3 * 3 * sizeof(std::int32_t) + 3 * 2 * sizeof(std::int32_t) +
                                   sizeof(std::vector<std::int32_t>) + kAllocationOverhead +
                                   2 * 2 * sizeof(std::int32_t) + 3 * sizeof(std::int32_t);

// A channel's preparation, render and seed tasks; its draw count and the
// random state after it; its render's wait for the seed before it (the
// wait's owner in a growing list, its flag, its number in the mixer's list);
// where its first preparation lies; and, while the graph is built, where its
// tasks lie and the list of routes that read it.
constexpr std::size_t kChannelTaskBytes = 3 * kTaskBytes + sizeof(std::uint64_t) + sizeof(std::int32_t) +
                                          3 * sizeof(std::int32_t) + sizeof(std::atomic<bool>) + sizeof(std::int32_t) +
                                          sizeof(std::int32_t) + 3 * sizeof(std::int32_t) +
                                          sizeof(std::vector<std::int32_t>) + kAllocationOverhead;

// What one channel costs besides its arrays: its parsed record, the built
// channel with its pointer in the song's array and the arrays of its render
// plan, its tasks, and the four one-second buffers.
std::size_t channelBytes(std::int32_t sampleRate) {
    return sizeof(ChannelData) + sizeof(Channel) + sizeof(std::unique_ptr<Channel>) + 4 * kAllocationOverhead +
           kChannelTaskBytes + static_cast<std::size_t>(sampleRate) * Channel::kBufferCount * sizeof(float);
}

// Per route: the route, its task, its edge from the source's back and its
// place among the source's readers while the graph is built, each in a list
// that grows by doubling (old and new storage side by side while it grows).
constexpr std::size_t kRouteMemory = sizeof(ChannelRoute) + kTaskBytes + 2 * 3 * sizeof(std::int32_t);

// Per entry of a channel's device list: the parsed entry, and in the built
// channel its pointer and type, and its place in the render plan (a pointer
// in the chain and a step of three words), in arrays that grow by doubling
// (the old and the new array live at once while they grow: three entries' worth).
constexpr std::size_t kDeviceSlotBytes =
    sizeof(DeviceEntry) +
    3 * (sizeof(std::unique_ptr<Device>) + sizeof(DeviceType) + sizeof(Device*) + 3 * sizeof(std::size_t));
// Per lane: the parsed lane, the built lane, and its pointer in a growing array.
constexpr std::size_t kLaneSlotBytes =
    sizeof(LaneData) + sizeof(AutomationLane) + kAllocationOverhead + 3 * sizeof(std::unique_ptr<AutomationLane>);

// Reads one channel record and returns its device count. Counts are checked
// against the bytes present and charged to the budget before anything is
// allocated for them. With `out` null nothing is stored: the walk only checks
// and counts.
std::int32_t readChannel(Reader& in, int index, double sampleRate, MemoryBudget& budget, ChannelData* out) {
    ChannelData channel;
    channel.gain = in.f32("channel gain");

    const std::size_t routesAt = in.offset();
    const std::int32_t routeCount = in.count("route count", kRouteBytes);
    budget.chargeArray(static_cast<std::size_t>(routeCount), kRouteMemory, routesAt);
    if (out) channel.routes.reserve(static_cast<std::size_t>(routeCount));
    for (std::int32_t r = 0; r < routeCount; ++r) {
        const std::size_t at = in.offset();
        ChannelRoute route{};
        route.source = in.i32("route source");
        route.target = in.i32("route target");
        route.gain = in.f32("route gain");
        if (route.source < 0 || route.source >= index) {
            throw SongFormatError(at, "route source " + std::to_string(route.source) + " of channel " +
                                          std::to_string(index) + " is not an earlier channel");
        }
        if (route.target < 0 || route.target > 2) {
            throw SongFormatError(at + 4, "route target buffer " + std::to_string(route.target) + " is not 0, 1 or 2");
        }
        if (out) channel.routes.push_back(route);
    }

    const std::size_t devicesAt = in.offset();
    const std::int32_t deviceCount = in.count("device count", kDeviceEntryMinBytes);
    budget.chargeArray(static_cast<std::size_t>(deviceCount), kDeviceSlotBytes, devicesAt);
    if (out) channel.devices.reserve(static_cast<std::size_t>(deviceCount));
    for (std::int32_t d = 0; d < deviceCount; ++d) {
        const std::size_t typeAt = in.offset();
        const std::uint8_t typeByte = in.u8("device type");
        if (typeByte >= kDeviceTypeCount) throw SongFormatError(typeAt, "unknown device type " + std::to_string(typeByte));
        DeviceEntry device;
        device.type = static_cast<DeviceType>(typeByte);
        const std::size_t sizeAt = in.offset();
        const std::int32_t blockSize = in.i32("device block size");
        if (blockSize < 0) throw SongFormatError(sizeAt, "negative device block size " + std::to_string(blockSize));
        in.need(static_cast<std::size_t>(blockSize), "a device parameter block");
        // The block as parsed, and the device built from it.
        budget.chargeArray(static_cast<std::size_t>(blockSize), 1, sizeAt);
        budget.charge(deviceMemoryEstimate(device.type, static_cast<std::size_t>(blockSize), sampleRate), typeAt);
        device.blockOffset = in.offset();
        if (out) {
            device.block = in.bytes(static_cast<std::size_t>(blockSize), "a device parameter block");
            channel.devices.push_back(std::move(device));
        } else {
            in.skip(static_cast<std::size_t>(blockSize));
        }
    }

    const std::size_t eventsAt = in.offset();
    const std::int32_t eventCount = in.count("event count", kEventBytes);
    budget.chargeArray(static_cast<std::size_t>(eventCount), sizeof(NoteEvent), eventsAt);
    if (out) channel.events.reserve(static_cast<std::size_t>(eventCount));
    for (std::int32_t e = 0; e < eventCount; ++e) {
        NoteEvent ev{};
        ev.time = in.i32("event time");
        ev.kind = in.u8("event kind");
        ev.note = in.u8("event note");
        ev.velocity = in.u8("event velocity");
        if (out) channel.events.push_back(ev);
    }

    const std::size_t lanesAt = in.offset();
    const std::int32_t laneCount = in.count("lane count", kLaneMinBytes);
    budget.chargeArray(static_cast<std::size_t>(laneCount), kLaneSlotBytes, lanesAt);
    if (out) channel.lanes.reserve(static_cast<std::size_t>(laneCount));
    for (std::int32_t l = 0; l < laneCount; ++l) {
        const std::size_t at = in.offset();
        LaneData lane;
        lane.deviceIndex = in.i32("lane device index");
        if (lane.deviceIndex < 0 || lane.deviceIndex >= deviceCount) {
            throw SongFormatError(at, "lane device index " + std::to_string(lane.deviceIndex) +
                                          " outside the channel's " + std::to_string(deviceCount) + " devices");
        }
        lane.parameter = in.i32("lane parameter index");
        const std::size_t pointsAt = in.offset();
        const std::int32_t pointCount = in.count("lane point count", kPointBytes);
        budget.chargeArray(static_cast<std::size_t>(pointCount), sizeof(AutomationPoint), pointsAt);
        if (out) lane.points.reserve(static_cast<std::size_t>(pointCount));
        for (std::int32_t p = 0; p < pointCount; ++p) {
            AutomationPoint point{};
            point.time = in.i32("point time");
            point.value = in.f32("point value");
            if (out) lane.points.push_back(point);
        }
        if (out) channel.lanes.push_back(std::move(lane));
    }
    if (out) *out = std::move(channel);
    return deviceCount;
}

// Where a name breaks the rules, as an offset into it and a cause; nullopt
// for a name the format takes.
struct NameFault {
    bool inLength;   // the length itself is at fault
    std::size_t at;  // else the offset of the faulty byte
    std::string cause;
};

std::optional<NameFault> nameFault(std::span<const std::uint8_t> name) {
    if (name.size() > kMaxNameBytes) {
        return NameFault{true, 0, std::to_string(name.size()) + " bytes long, more than the " +
                                std::to_string(kMaxNameBytes) + " a name may have"};
    }
    const std::size_t bad = firstInvalidUtf8(name);
    if (bad != name.size()) return NameFault{false, bad, "not UTF-8 (byte " + std::to_string(name[bad]) + ")"};
    // Names go to terminals and file names: no NUL, no escape sequences.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] < 0x20 || name[i] == 0x7f)
            return NameFault{false, i, "not plain text (control character " + std::to_string(name[i]) + ")"};
        // A song text writes a name as one word, in quotes when it holds spaces.
        if (name[i] == '"') return NameFault{false, i, "not writable in a song text (it holds a double quote)"};
    }
    return std::nullopt;
}

// A string as the parsed song and the built one each hold it.
std::size_t nameMemory(std::size_t bytes) { return 2 * (sizeof(std::string) + bytes + kAllocationOverhead); }

// Channel names and device labels are what routes and automation in a song
// text refer to, so none reads as an index.
void checkReference(std::span<const std::uint8_t> name, std::size_t at, const std::string& what) {
    if (!name.empty() && (name.front() == '-' || (name.front() >= '0' && name.front() <= '9')))
        throw SongFormatError(at, what + " starts with a digit or '-', as an index does");
}

// Reads one name of the names chunk: its length, then its bytes; a channel
// name or label (`reference`) must not read as an index.
std::string readName(Reader& in, MemoryBudget& budget, const std::string& what, bool keep, bool reference = false) {
    const std::size_t at = in.offset();
    const std::int32_t length = in.i32("a name's length");
    if (length < 0) throw SongFormatError(at, "negative length " + std::to_string(length) + " of " + what);
    in.need(static_cast<std::size_t>(length), "a name");
    const std::span<const std::uint8_t> bytes(in.here(), static_cast<std::size_t>(length));
    if (const std::optional<NameFault> fault = nameFault(bytes)) {
        throw SongFormatError(fault->inLength ? at : at + 4 + fault->at, what + " is " + fault->cause);
    }
    if (reference) checkReference(bytes, at + 4, what);
    budget.charge(nameMemory(bytes.size()), at);
    in.skip(bytes.size());
    return keep ? std::string(bytes.begin(), bytes.end()) : std::string();
}

// Reads a list count of the names chunk: 0 or the channel count.
std::int32_t readListCount(Reader& in, MemoryBudget& budget, const char* what, std::int32_t channels) {
    const std::size_t at = in.offset();
    const std::int32_t count = in.count(what, 4);
    if (count != 0 && count != channels) {
        throw SongFormatError(at, std::string(what) + " " + std::to_string(count) + " is neither 0 nor the " +
                                      std::to_string(channels) + " channels");
    }
    budget.chargeArray(2 * static_cast<std::size_t>(count), sizeof(std::string), at);
    return count;
}

// Reads the names chunk that may follow the last channel record: its tag, its
// length, its version, the title, the channel names and the device labels,
// each list empty or one entry per channel (per device for labels).
void readNames(std::span<const std::uint8_t> bytes, Reader& in, const std::vector<std::int32_t>& deviceCounts,
               MemoryBudget& budget, SongNames* out) {
    const std::size_t chunkAt = in.offset();
    in.skip(sizeof kNamesChunkTag);
    const std::size_t lengthAt = in.offset();
    const std::int32_t length = in.i32("the names chunk's length");
    if (length < 0 || static_cast<std::size_t>(length) > in.remaining()) {
        throw SongFormatError(lengthAt, "names chunk length " + std::to_string(length) + " but " +
                                            std::to_string(in.remaining()) + " bytes follow");
    }
    const std::size_t end = in.offset() + static_cast<std::size_t>(length);
    Reader chunk(bytes.first(end), in.offset(), "the names chunk");
    const std::size_t versionAt = chunk.offset();
    const std::int32_t version = chunk.i32("the names chunk's version");
    if (version != kNamesChunkVersion) {
        throw SongFormatError(versionAt, "names chunk version " + std::to_string(version) + "; this program reads version " +
                                             std::to_string(kNamesChunkVersion));
    }
    const bool keep = out != nullptr;
    SongNames names;
    names.title = readName(chunk, budget, "the title", keep);

    const auto channelCount = static_cast<std::int32_t>(deviceCounts.size());
    const std::int32_t nameCount = readListCount(chunk, budget, "channel name count", channelCount);
    if (keep) names.channels.reserve(static_cast<std::size_t>(nameCount));
    for (std::int32_t c = 0; c < nameCount; ++c) {
        std::string name = readName(chunk, budget, "the name of channel " + std::to_string(c), keep, true);
        if (keep) names.channels.push_back(std::move(name));
    }

    const std::int32_t listCount = readListCount(chunk, budget, "device label list count", channelCount);
    if (keep) names.deviceLabels.resize(static_cast<std::size_t>(listCount));
    for (std::int32_t c = 0; c < listCount; ++c) {
        const std::int32_t devices = deviceCounts[static_cast<std::size_t>(c)];
        const std::size_t countAt = chunk.offset();
        const std::int32_t labelCount = chunk.i32("device label count");
        if (labelCount != devices) {
            throw SongFormatError(countAt, "channel " + std::to_string(c) + " has " + std::to_string(labelCount) +
                                               " device labels for its " + std::to_string(devices) + " devices");
        }
        budget.chargeArray(2 * static_cast<std::size_t>(labelCount), sizeof(std::string), countAt);
        for (std::int32_t d = 0; d < labelCount; ++d) {
            std::string label = readName(
                chunk, budget, "the label of channel " + std::to_string(c) + " device " + std::to_string(d), keep, true);
            if (keep) names.deviceLabels[static_cast<std::size_t>(c)].push_back(std::move(label));
        }
    }
    if (chunk.remaining() != 0) {
        throw SongFormatError(chunk.offset(), std::to_string(chunk.remaining()) +
                                                  " bytes left over at the end of the names chunk that starts at byte " +
                                                  std::to_string(chunkAt));
    }
    in.skip(static_cast<std::size_t>(length));
    if (out) *out = std::move(names);
}

// Walks the whole record stream: checks it and charges what it will need to
// `budget`, and fills `out` unless it is null.
void readSong(std::span<const std::uint8_t> bytes, MemoryBudget& budget, SongData* out) {
    Reader in(bytes);
    SongData song;
    // The song's bytes stay with the caller while it is built.
    budget.charge(bytes.size(), 0);
    song.tempo = in.i32("header tempo");
    const std::size_t rateAt = in.offset();
    song.sampleRate = in.i32("header sample rate");
    if (song.sampleRate < kMinSampleRate || song.sampleRate > kMaxSampleRate) {
        throw SongFormatError(rateAt, "sample rate " + std::to_string(song.sampleRate) + " outside " +
                                          std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxSampleRate));
    }
    const std::size_t countAt = in.offset();
    const std::int32_t channelCount = in.count("channel count", kChannelMinBytes);
    if (channelCount == 0) throw SongFormatError(countAt, "a song needs at least one channel");

    budget.chargeArray(static_cast<std::size_t>(channelCount), 0, countAt);
    if (out) song.channels.resize(static_cast<std::size_t>(channelCount));
    // Each channel's device count, against which the names chunk's labels are
    // checked: counted in the budget as the channel's own memory is.
    std::vector<std::int32_t> deviceCounts;
    for (std::int32_t c = 0; c < channelCount; ++c) {
        budget.charge(channelBytes(song.sampleRate), in.offset());
        deviceCounts.push_back(readChannel(in, c, song.sampleRate, budget, out ? &song.channels[static_cast<std::size_t>(c)] : nullptr));
    }
    if (in.remaining() >= sizeof kNamesChunkTag && std::memcmp(in.here(), kNamesChunkTag, sizeof kNamesChunkTag) == 0) {
        readNames(bytes, in, deviceCounts, budget, out ? &song.names : nullptr);
        if (in.remaining() != 0) {
            throw SongFormatError(in.offset(), std::to_string(in.remaining()) + " bytes after the names chunk");
        }
    }
    if (in.remaining() != 0) {
        throw SongFormatError(in.offset(), std::to_string(in.remaining()) + " bytes after the last channel");
    }
    if (out) *out = std::move(song);
}

class Writer {
public:
    void i32(std::int32_t v) { raw(&v, 4); }
    void f32(float v) { raw(&v, 4); }
    void u8(std::uint8_t v) { out.push_back(v); }
    void raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void name(const std::string& text, const std::string& what) {
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        if (const std::optional<NameFault> fault = nameFault(bytes)) {
            throw std::invalid_argument(what + " is " + fault->cause);
        }
        i32(static_cast<std::int32_t>(text.size()));
        raw(text.data(), text.size());
    }
    std::vector<std::uint8_t> out;
};

// The names chunk, its length filled in once the rest is written.
void writeNames(Writer& w, const SongData& song) {
    const SongNames& names = song.names;
    const std::size_t channels = song.channels.size();
    if (!names.channels.empty() && names.channels.size() != channels) {
        throw std::invalid_argument(std::to_string(names.channels.size()) + " channel names for " +
                                    std::to_string(channels) + " channels");
    }
    if (!names.deviceLabels.empty() && names.deviceLabels.size() != channels) {
        throw std::invalid_argument(std::to_string(names.deviceLabels.size()) + " device label lists for " +
                                    std::to_string(channels) + " channels");
    }
    w.raw(kNamesChunkTag, sizeof kNamesChunkTag);
    const std::size_t lengthAt = w.out.size();
    w.i32(0);
    w.i32(kNamesChunkVersion);
    w.name(names.title, "the title");
    w.i32(static_cast<std::int32_t>(names.channels.size()));
    for (std::size_t c = 0; c < names.channels.size(); ++c) w.name(names.channels[c], "the name of channel " + std::to_string(c));
    w.i32(static_cast<std::int32_t>(names.deviceLabels.size()));
    for (std::size_t c = 0; c < names.deviceLabels.size(); ++c) {
        const std::vector<std::string>& labels = names.deviceLabels[c];
        if (labels.size() != song.channels[c].devices.size()) {
            throw std::invalid_argument("channel " + std::to_string(c) + " has " + std::to_string(labels.size()) +
                                        " device labels for its " + std::to_string(song.channels[c].devices.size()) +
                                        " devices");
        }
        w.i32(static_cast<std::int32_t>(labels.size()));
        for (std::size_t d = 0; d < labels.size(); ++d)
            w.name(labels[d], "the label of channel " + std::to_string(c) + " device " + std::to_string(d));
    }
    const auto length = static_cast<std::int32_t>(w.out.size() - lengthAt - 4);
    std::memcpy(w.out.data() + lengthAt, &length, 4);
}

}  // namespace

std::size_t songMemoryNeed(std::span<const std::uint8_t> bytes) {
    MemoryBudget budget(std::numeric_limits<std::size_t>::max());
    readSong(bytes, budget, nullptr);
    return budget.total();
}

SongData parseSongData(std::span<const std::uint8_t> bytes, std::size_t memoryBudget) {
    // A first walk checks the format and the budget without allocating, so a
    // song that would not fit is refused before any of it is held.
    MemoryBudget check(memoryBudget);
    readSong(bytes, check, nullptr);
    MemoryBudget unlimited(std::numeric_limits<std::size_t>::max());
    SongData song;
    readSong(bytes, unlimited, &song);
    return song;
}

std::vector<std::uint8_t> encodeSongData(const SongData& song) {
    Writer w;
    w.i32(song.tempo);
    w.i32(song.sampleRate);
    w.i32(static_cast<std::int32_t>(song.channels.size()));
    for (const ChannelData& c : song.channels) {
        w.f32(c.gain);
        w.i32(static_cast<std::int32_t>(c.routes.size()));
        for (const ChannelRoute& r : c.routes) {
            w.i32(r.source);
            w.i32(r.target);
            w.f32(r.gain);
        }
        w.i32(static_cast<std::int32_t>(c.devices.size()));
        for (const DeviceEntry& d : c.devices) {
            w.u8(static_cast<std::uint8_t>(d.type));
            w.i32(static_cast<std::int32_t>(d.block.size()));
            w.raw(d.block.data(), d.block.size());
        }
        w.i32(static_cast<std::int32_t>(c.events.size()));
        for (const NoteEvent& e : c.events) {
            w.i32(e.time);
            w.u8(static_cast<std::uint8_t>(e.kind));
            w.u8(static_cast<std::uint8_t>(e.note));
            w.u8(static_cast<std::uint8_t>(e.velocity));
        }
        w.i32(static_cast<std::int32_t>(c.lanes.size()));
        for (const LaneData& l : c.lanes) {
            w.i32(l.deviceIndex);
            w.i32(l.parameter);
            w.i32(static_cast<std::int32_t>(l.points.size()));
            for (const AutomationPoint& p : l.points) {
                w.i32(p.time);
                w.f32(p.value);
            }
        }
    }
    if (!song.names.empty()) writeNames(w, song);
    return std::move(w.out);
}

std::string songNameProblem(std::string_view name) {
    const std::optional<NameFault> fault =
        nameFault(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    return fault ? fault->cause : std::string();
}

bool SongNames::empty() const {
    auto blank = [](const std::string& name) { return name.empty(); };
    return title.empty() && std::all_of(channels.begin(), channels.end(), blank) &&
           std::all_of(deviceLabels.begin(), deviceLabels.end(),
                       [&](const std::vector<std::string>& labels) { return std::all_of(labels.begin(), labels.end(), blank); });
}

std::int64_t lastEventFrame(const SongData& song) {
    std::int64_t last = 0;
    for (const ChannelData& c : song.channels) {
        for (const NoteEvent& e : c.events) last = std::max<std::int64_t>(last, e.time);
        for (const LaneData& l : c.lanes) {
            for (const AutomationPoint& p : l.points) last = std::max<std::int64_t>(last, p.time);
        }
    }
    return last;
}

}  // namespace synthplay
