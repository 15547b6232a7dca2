// Building a playable song: channels, devices with their parameter blocks, events and lanes.
#include "engine/song.h"

#include "engine/device_factory.h"
#include "engine/sample_rate.h"
#include "engine/song_data.h"
#include "instruments/random_source.h"

namespace synthplay {

namespace {

void buildChannel(Channel& channel, ChannelData& data, std::int32_t rate) {
    channel.gain = data.gain;
    channel.routes = std::move(data.routes);
    for (const DeviceEntry& entry : data.devices) {
        std::unique_ptr<Device> device = createDevice(entry.type);
        // Constructors see the rate left by the previous device; the block is
        // applied at the song's rate.
        sampleRate = static_cast<double>(rate);
        try {
            device->loadParams(entry.block.data(), static_cast<int>(entry.block.size()));
        } catch (const ParamBlockError& e) {
            throw SongFormatError(entry.blockOffset + e.offset,
                                  std::string(deviceTypeName(entry.type)) + " block: " + e.what());
        }
        channel.devices.push_back(std::move(device));
        channel.deviceTypes.push_back(entry.type);
    }
    channel.events = std::move(data.events);
    for (LaneData& lane : data.lanes) {
        Device* target = channel.devices[static_cast<std::size_t>(lane.deviceIndex)].get();
        channel.lanes.push_back(
            std::make_unique<AutomationLane>(target, lane.deviceIndex, lane.parameter, std::move(lane.points)));
    }
}

}  // namespace

Song::Song(std::span<const std::uint8_t> data) {
    SongData parsed = parseSongData(data);
    // Analog voices draw their start phases while they are built, from the
    // sequence that starts at 1 (the state at program start). Starting there
    // for every song keeps those phases independent of whatever was loaded or
    // played before in the same process.
    resetRandom();
    tempo = parsed.tempo;
    sampleRate = parsed.sampleRate;
    channels.reserve(parsed.channels.size());
    for (ChannelData& c : parsed.channels) {
        channels.push_back(std::make_unique<Channel>(*this, sampleRate));
        buildChannel(*channels.back(), c, sampleRate);
    }
    // Playback's sequence starts from 1 whatever the construction consumed.
    resetRandom();
}

Song::~Song() {
    // Channels go in index order.
    for (auto& c : channels) c.reset();
}

}  // namespace synthplay
