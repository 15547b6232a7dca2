// Building a playable song: channels, devices with their parameter blocks, events and lanes.
#include "engine/mixer.h"

#include <string>

namespace synthplay {

namespace {

void buildChannel(Channel& channel, ChannelData& data, const DeviceContext& context) {
    channel.gain = data.gain;
    channel.routes = std::move(data.routes);
    for (const DeviceEntry& entry : data.devices) {
        std::unique_ptr<Device> device = createDevice(entry.type, context);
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

Mixer::Mixer(SongData data) : tempo(data.tempo), sampleRate(data.sampleRate) {
    // Analog voices draw their start phases while they are built, from the
    // sequence that starts at 1, in build order: channels, devices, voices.
    random.reset();
    const DeviceContext context{static_cast<double>(sampleRate), random};
    channels.reserve(data.channels.size());
    for (ChannelData& c : data.channels) {
        channels.push_back(std::make_unique<Channel>(*this, sampleRate));
        buildChannel(*channels.back(), c, context);
    }
    // Playback's sequence starts from 1 whatever the construction consumed.
    random.reset();
}

Mixer::~Mixer() {
    // Channels go in index order.
    for (auto& c : channels) c.reset();
}

bool Mixer::process(int frames) {
    for (auto& channel : channels) {
        if (!channel->process(frames, cancel)) return false;
    }
    return true;
}

}  // namespace synthplay
