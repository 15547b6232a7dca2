// The audio output through SDL: its callback copies the ring and advances the play position.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "app/audio_device.h"

namespace synthplay {

namespace {

// About 93 ms (4096 frames at 44100 Hz). What is rendered is heard a ring
// cycle (a second) later whatever the device's buffer, so a short one buys no
// responsiveness; it only wakes the device and the render thread more often,
// and each wake-up costs processor time of its own (a pass renders its span in
// pieces of at most kMaxPieceFrames either way). Still far below the ring.
constexpr double kDefaultLatencyMs = 4096.0 * 1000.0 / 44100.0;
constexpr int kMinimumDeviceFrames = 64;

class SdlAudioDevice : public AudioDevice {
public:
    SdlAudioDevice(SDL_AudioDeviceID id) : id(id) {}
    ~SdlAudioDevice() override {
        if (left) return;
        SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Pausing waits for a callback under way, none follows; SDL's thread
    // plays silence until the process ends.
    void leaveAtExit() override {
        SDL_PauseAudioDevice(id, 1);
        left = true;
    }

private:
    const SDL_AudioDeviceID id;
    bool left = false;
};

// Runs on SDL's audio thread: a copy and an atomic store, never the song's lock.
void SDLCALL playRing(void* ring, Uint8* stream, int bytes) {
    static_cast<OutputRing*>(ring)->play(stream, bytes);
}

bool startAudio(std::string& whyNot) {
    // The player handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        whyNot = SDL_GetError();
        return false;
    }
    return true;
}

}  // namespace

int deviceBufferFrames(int sampleRate, double latencyMs) {
    const double wanted = (latencyMs > 0.0 ? latencyMs : kDefaultLatencyMs) * sampleRate / 1000.0;
    const int largest = std::max(kMinimumDeviceFrames, sampleRate / 8);
    // The power of two nearest to the wish, within the bounds.
    int frames = kMinimumDeviceFrames;
    while (frames * 2 <= largest && frames * 3 / 2 < wanted) frames *= 2;
    return std::min(frames, 32768);
}

std::unique_ptr<AudioDevice> openSdlAudioDevice(OutputRing& ring, const std::string& deviceName, double latencyMs,
                                                std::string& whyNot) {
    if (!startAudio(whyNot)) return nullptr;
    SDL_AudioSpec wanted{};
    wanted.freq = ring.sampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(deviceBufferFrames(ring.sampleRate, latencyMs));
    wanted.callback = playRing;
    wanted.userdata = &ring;
    // No changes allowed: SDL converts to whatever the hardware takes, so the
    // callback always sees the ring's own format and byte rate.
    const SDL_AudioDeviceID id =
        SDL_OpenAudioDevice(deviceName.empty() ? nullptr : deviceName.c_str(), 0, &wanted, nullptr, 0);
    if (id == 0) {
        whyNot = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_PauseAudioDevice(id, 0);
    return std::make_unique<SdlAudioDevice>(id);
}

std::vector<std::string> listSdlAudioDevices(std::string& whyNone) {
    std::vector<std::string> names;
    if (!startAudio(whyNone)) return names;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

}  // namespace synthplay
