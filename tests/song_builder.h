// Small songs and observing devices for the engine and command line tests.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/device.h"
#include "engine/mixer.h"
#include "engine/song.h"
#include "engine/song_data.h"

namespace synthplay::testing {

// A parameter block of little-endian floats.
inline std::vector<std::uint8_t> floatBlock(std::initializer_list<float> values) {
    std::vector<std::uint8_t> block(values.size() * 4);
    std::memcpy(block.data(), values.begin(), block.size());
    return block;
}

inline DeviceEntry deviceEntry(DeviceType type, std::vector<std::uint8_t> block = {}) {
    DeviceEntry entry;
    entry.type = type;
    entry.block = std::move(block);
    return entry;
}

// A song of `channels` empty channels (gain 1, nothing else).
inline SongData emptySong(int channels, std::int32_t rate = 8000) {
    SongData song;
    song.tempo = 120;
    song.sampleRate = rate;
    song.channels.resize(static_cast<std::size_t>(channels));
    return song;
}

// A built song whose channels the test then fills by hand, e.g. with the
// devices below (the format cannot name them).
inline std::unique_ptr<Mixer> bareSong(int channels, std::int32_t rate = 8000) {
    return std::make_unique<Mixer>(emptySong(channels, rate));
}

// Writes every call it receives, as text, into a log that several devices may
// share, so the order across devices shows too.
class RecordingDevice : public Device {
public:
    RecordingDevice(std::vector<std::string>& log, std::string name) : Device(0), log(log), name(std::move(name)) {}

    void noteOn(int note, int velocity, int delay) override {
        add("on " + std::to_string(note) + " v" + std::to_string(velocity) + " @" + std::to_string(delay));
    }
    void noteOff(int note, int delay) override { add("off " + std::to_string(note) + " @" + std::to_string(delay)); }
    void setParam(int index, float value, ParamSource source) override {
        add("param " + std::to_string(index) + "=" + std::to_string(value) +
            (source == ParamSource::Automation ? " automation" : " block"));
    }
    void render(BufferSet, int frames) override { add("render " + std::to_string(frames)); }

private:
    void add(const std::string& entry) { log.push_back(name + ": " + entry); }
    std::vector<std::string>& log;
    const std::string name;
};

// Overwrites buffers 0 and 1 (and 2 and 3 when asked) with values that depend
// on the song frame: left = (frame + 1) * step, right = -left.
class RampDevice : public Device {
public:
    explicit RampDevice(float step, bool allFour = false) : Device(0), step(step), allFour(allFour) {}

    void render(BufferSet out, int frames) override {
        for (int i = 0; i < frames; ++i) {
            const float left = static_cast<float>(frame + i + 1) * step;
            out[0][i] = left;
            out[1][i] = -left;
            if (allFour) out[2][i] = out[3][i] = left;
        }
        frame += frames;
    }

private:
    const float step;
    const bool allFour;
    int frame = 0;
};

// A song that costs far more processor time than it plays for: one channel of
// `synths` FM synths, each with all 256 of its voices sounding (sixteen held
// notes of sixteen unison voices) from frame 0.
inline SongData costlySong(int synths, std::int32_t rate = 44100) {
    SongData song = emptySong(1, rate);
    std::vector<std::uint8_t> block(19 * 4, 0);
    const float sixteenVoices = 1.0f;  // the unison parameter, the first after the FM synth's own 18
    std::memcpy(block.data() + 18 * 4, &sixteenVoices, 4);
    for (int d = 0; d < synths; ++d) song.channels[0].devices.push_back(deviceEntry(DeviceType::FmSynth, block));
    for (int note = 40; note < 56; ++note) song.channels[0].events.push_back({0, NoteEvent::NoteOn, note, 127});
    return song;
}

}  // namespace synthplay::testing
