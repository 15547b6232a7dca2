// The audio output through SDL: its callback copies the ring and advances the play position.
#include <SDL.h>

#include "app/audio_device.h"

namespace synthplay {

namespace {

// About 23 ms at 44100 Hz: well above the 1000-byte minimum span, far below
// the one-second ring.
constexpr Uint16 kDeviceFrames = 1024;

class SdlAudioDevice : public AudioDevice {
public:
    SdlAudioDevice(SDL_AudioDeviceID id) : id(id) {}
    ~SdlAudioDevice() override {
        SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

private:
    const SDL_AudioDeviceID id;
};

// Runs on SDL's audio thread: a copy and an atomic store, never the song's lock.
void SDLCALL playRing(void* ring, Uint8* stream, int bytes) {
    static_cast<OutputRing*>(ring)->play(stream, bytes);
}

}  // namespace

std::unique_ptr<AudioDevice> openSdlAudioDevice(OutputRing& ring, std::string& whyNot) {
    // The player handles SIGINT and SIGTERM itself.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        whyNot = SDL_GetError();
        return nullptr;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = ring.sampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = kDeviceFrames;
    wanted.callback = playRing;
    wanted.userdata = &ring;
    // No changes allowed: SDL converts to whatever the hardware takes, so the
    // callback always sees the ring's own format and byte rate.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (id == 0) {
        whyNot = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_PauseAudioDevice(id, 0);
    return std::make_unique<SdlAudioDevice>(id);
}

}  // namespace synthplay
