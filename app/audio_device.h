// The sound card seen from the player: something that plays the output ring at its byte rate.
#pragma once

#include <memory>
#include <string>

#include "app/audio_output.h"

namespace synthplay {

// A running device. It reads the ring (never the song) and advances the ring's
// play position at the ring's byte rate until it is destroyed.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
};

// Opens and starts the default audio output for `ring`'s format (16-bit stereo
// at its sample rate). On failure returns null and sets `whyNot`.
std::unique_ptr<AudioDevice> openSdlAudioDevice(OutputRing& ring, std::string& whyNot);

// A device without sound: it consumes the ring in real time, so playback and
// its timing go on as if a sound card were there.
std::unique_ptr<AudioDevice> openSilentAudioDevice(OutputRing& ring);

}  // namespace synthplay
