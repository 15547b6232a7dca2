// The song loader: walks the little-endian record stream once and builds the channels.
#include "engine/song.h"

#include <cstring>

#include "engine/device_factory.h"
#include "engine/sample_rate.h"
#include "instruments/random_source.h"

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
    const std::uint8_t* here() const { return data.data() + pos; }

    void need(std::size_t bytes, const char* what) const {
        if (remaining() < bytes) {
            throw SongFormatError(pos, std::string("song data ends inside ") + what + " (" + std::to_string(bytes) +
                                           " bytes needed, " + std::to_string(remaining()) + " left)");
        }
    }
    std::int32_t i32(const char* what) {
        need(4, what);
        std::int32_t v;
        std::memcpy(&v, here(), 4);
        pos += 4;
        return v;
    }
    float f32(const char* what) {
        need(4, what);
        float v;
        std::memcpy(&v, here(), 4);
        pos += 4;
        return v;
    }
    std::uint8_t u8(const char* what) {
        need(1, what);
        return data[pos++];
    }
    void skip(std::size_t bytes) { pos += bytes; }

    // Reads a count and checks that `recordBytes` bytes per entry are present.
    std::int32_t count(const char* what, std::size_t recordBytes) {
        const std::size_t at = pos;
        const std::int32_t n = i32(what);
        if (n < 0) throw SongFormatError(at, std::string("negative ") + what + " " + std::to_string(n));
        if (static_cast<std::size_t>(n) > remaining() / recordBytes) {
            throw SongFormatError(at, std::string(what) + " " + std::to_string(n) + " needs at least " +
                                          std::to_string(static_cast<std::size_t>(n) * recordBytes) + " bytes, only " +
                                          std::to_string(remaining()) + " left");
        }
        return n;
    }

private:
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;
};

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

void readChannel(Reader& in, Song& song, Channel& channel, int index, MemoryBudget& budget) {
    channel.gain = in.f32("channel gain");

    const std::int32_t routeCount = in.count("route count", kRouteBytes);
    channel.routes.reserve(static_cast<std::size_t>(routeCount));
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
    channel.devices.reserve(static_cast<std::size_t>(deviceCount));
    for (std::int32_t d = 0; d < deviceCount; ++d) {
        const std::size_t typeAt = in.offset();
        const std::uint8_t typeByte = in.u8("device type");
        if (typeByte >= kDeviceTypeCount) {
            throw SongFormatError(typeAt, "unknown device type " + std::to_string(typeByte));
        }
        const auto type = static_cast<DeviceType>(typeByte);
        budget.charge(deviceMemoryEstimate(type), typeAt);
        std::unique_ptr<Device> device = createDevice(type);
        sampleRate = static_cast<double>(song.sampleRate);
        const std::size_t sizeAt = in.offset();
        const std::int32_t blockSize = in.i32("device block size");
        if (blockSize < 0) throw SongFormatError(sizeAt, "negative device block size " + std::to_string(blockSize));
        in.need(static_cast<std::size_t>(blockSize), "a device parameter block");
        const std::size_t blockAt = in.offset();
        try {
            device->loadParams(in.here(), blockSize);
        } catch (const ParamBlockError& e) {
            throw SongFormatError(blockAt + e.offset, std::string(deviceTypeName(type)) + " block: " + e.what());
        }
        in.skip(static_cast<std::size_t>(blockSize));
        channel.devices.push_back(std::move(device));
        channel.deviceTypes.push_back(type);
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
    channel.lanes.reserve(static_cast<std::size_t>(laneCount));
    for (std::int32_t l = 0; l < laneCount; ++l) {
        const std::size_t at = in.offset();
        const std::int32_t deviceIndex = in.i32("lane device index");
        if (deviceIndex < 0 || deviceIndex >= deviceCount) {
            throw SongFormatError(at, "lane device index " + std::to_string(deviceIndex) + " outside the channel's " +
                                          std::to_string(deviceCount) + " devices");
        }
        const std::int32_t parameter = in.i32("lane parameter index");
        const std::int32_t pointCount = in.count("lane point count", kPointBytes);
        std::vector<AutomationPoint> points;
        points.reserve(static_cast<std::size_t>(pointCount));
        for (std::int32_t p = 0; p < pointCount; ++p) {
            AutomationPoint point{};
            point.time = in.i32("point time");
            point.value = in.f32("point value");
            points.push_back(point);
        }
        channel.lanes.push_back(std::make_unique<AutomationLane>(
            channel.devices[static_cast<std::size_t>(deviceIndex)].get(), deviceIndex, parameter, std::move(points)));
    }
}

}  // namespace

Song::Song(std::span<const std::uint8_t> data) {
    Reader in(data);
    tempo = in.i32("header tempo");
    const std::size_t rateAt = in.offset();
    sampleRate = in.i32("header sample rate");
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) {
        throw SongFormatError(rateAt, "sample rate " + std::to_string(sampleRate) + " outside " +
                                          std::to_string(kMinSampleRate) + ".." + std::to_string(kMaxSampleRate));
    }
    const std::int32_t channelCount = in.count("channel count", kChannelMinBytes);
    if (channelCount == 0) throw SongFormatError(rateAt + 4, "a song needs at least one channel");

    MemoryBudget budget;
    channels.reserve(static_cast<std::size_t>(channelCount));
    for (std::int32_t c = 0; c < channelCount; ++c) {
        budget.charge(static_cast<std::size_t>(sampleRate) * Channel::kBufferCount * sizeof(float), in.offset());
        channels.push_back(std::make_unique<Channel>(*this, sampleRate));
        readChannel(in, *this, *channels.back(), c, budget);
    }
    if (in.remaining() != 0) {
        throw SongFormatError(in.offset(), std::to_string(in.remaining()) + " bytes after the last channel");
    }
    resetRandom();
}

Song::~Song() {
    // Channels go in index order.
    for (auto& c : channels) c.reset();
}

}  // namespace synthplay
