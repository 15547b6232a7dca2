// Parsing and writing the song format's record stream.
#include "engine/song_data.h"

#include <algorithm>
#include <cstring>
#include <string>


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
    explicit Reader(std::span<const std::uint8_t> data) : data(data) {}

    std::size_t offset() const { return pos; }
    std::size_t remaining() const { return data.size() - pos; }

    void need(std::size_t bytes, const char* what) const {
        if (remaining() < bytes) {
            throw SongFormatError(pos, std::string("song data ends inside ") + what + " (" + std::to_string(bytes) +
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
};

// What building the song will allocate: channel buffers and device state.
class MemoryBudget {
public:
    void charge(std::size_t bytes, std::size_t at) {
        used += bytes;
        if (used > kMaxSongMemory) {
            throw SongFormatError(at, "song needs more than " + std::to_string(kMaxSongMemory >> 20) +
                                          " MiB of memory for its channels and devices");
        }
    }

private:
    std::size_t used = 0;
};

ChannelData readChannel(Reader& in, int index, MemoryBudget& budget) {
    ChannelData channel;
    channel.gain = in.f32("channel gain");

    const std::int32_t routeCount = in.count("route count", kRouteBytes);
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
        channel.routes.push_back(route);
    }

    const std::int32_t deviceCount = in.count("device count", kDeviceEntryMinBytes);
    for (std::int32_t d = 0; d < deviceCount; ++d) {
        const std::size_t typeAt = in.offset();
        const std::uint8_t typeByte = in.u8("device type");
        if (typeByte >= kDeviceTypeCount) throw SongFormatError(typeAt, "unknown device type " + std::to_string(typeByte));
        DeviceEntry device;
        device.type = static_cast<DeviceType>(typeByte);
        budget.charge(deviceMemoryEstimate(device.type), typeAt);
        const std::size_t sizeAt = in.offset();
        const std::int32_t blockSize = in.i32("device block size");
        if (blockSize < 0) throw SongFormatError(sizeAt, "negative device block size " + std::to_string(blockSize));
        device.blockOffset = in.offset();
        device.block = in.bytes(static_cast<std::size_t>(blockSize), "a device parameter block");
        channel.devices.push_back(std::move(device));
    }

    const std::int32_t eventCount = in.count("event count", kEventBytes);
    channel.events.reserve(static_cast<std::size_t>(eventCount));
    for (std::int32_t e = 0; e < eventCount; ++e) {
        NoteEvent ev{};
        ev.time = in.i32("event time");
        ev.kind = in.u8("event kind");
        ev.note = in.u8("event note");
        ev.velocity = in.u8("event velocity");
        channel.events.push_back(ev);
    }

    const std::int32_t laneCount = in.count("lane count", kLaneMinBytes);
    for (std::int32_t l = 0; l < laneCount; ++l) {
        const std::size_t at = in.offset();
        LaneData lane;
        lane.deviceIndex = in.i32("lane device index");
        if (lane.deviceIndex < 0 || lane.deviceIndex >= deviceCount) {
            throw SongFormatError(at, "lane device index " + std::to_string(lane.deviceIndex) +
                                          " outside the channel's " + std::to_string(deviceCount) + " devices");
        }
        lane.parameter = in.i32("lane parameter index");
        const std::int32_t pointCount = in.count("lane point count", kPointBytes);
        lane.points.reserve(static_cast<std::size_t>(pointCount));
        for (std::int32_t p = 0; p < pointCount; ++p) {
            AutomationPoint point{};
            point.time = in.i32("point time");
            point.value = in.f32("point value");
            lane.points.push_back(point);
        }
        channel.lanes.push_back(std::move(lane));
    }
    return channel;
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
    std::vector<std::uint8_t> out;
};

}  // namespace

SongData parseSongData(std::span<const std::uint8_t> bytes) {
    Reader in(bytes);
    SongData song;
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

    MemoryBudget budget;
    for (std::int32_t c = 0; c < channelCount; ++c) {
        budget.charge(static_cast<std::size_t>(song.sampleRate) * Channel::kBufferCount * sizeof(float), in.offset());
        song.channels.push_back(readChannel(in, c, budget));
    }
    if (in.remaining() != 0) {
        throw SongFormatError(in.offset(), std::to_string(in.remaining()) + " bytes after the last channel");
    }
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
    return std::move(w.out);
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
