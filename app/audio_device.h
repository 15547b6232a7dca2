// The sound card seen from the player: something that plays the output ring at its byte rate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/audio_output.h"

namespace synthplay {

// A running device. It reads the ring (never the song) and advances the ring's
// play position at the ring's byte rate until it is destroyed.
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Stops reading the ring at once and leaves the rest to the end of the
    // process: closing a sound card waits for its thread, which may sleep a
    // buffer period first. After it the ring may go; destruction then only
    // frees memory.
    virtual void leaveAtExit() {}
};

// The device's own buffer, in frames, for a ring at `sampleRate`: the
// requested latency when given (milliseconds), else about 93 ms; always a
// power of two of at least 64 frames and at most an eighth of the one-second
// ring, so the device never holds more of the ring than the player can refill.
int deviceBufferFrames(int sampleRate, double latencyMs);

// Opens and starts an audio output for `ring`'s format (16-bit stereo at its
// sample rate): the named device, or the default one when `deviceName` is
// empty. `latencyMs` > 0 asks for that device buffer. On failure returns null
// and sets `whyNot`.
std::unique_ptr<AudioDevice> openSdlAudioDevice(OutputRing& ring, const std::string& deviceName, double latencyMs,
                                                std::string& whyNot);

// The names of the audio outputs SDL finds; empty when there are none or the
// audio cannot start, which `whyNone` then says when SDL gives a reason.
std::vector<std::string> listSdlAudioDevices(std::string& whyNone);

// A device without sound: it consumes the ring in real time, so playback and
// its timing go on as if a sound card were there.
std::unique_ptr<AudioDevice> openSilentAudioDevice(OutputRing& ring);

}  // namespace synthplay
