// A loaded song as the layers above the engine see it: load, render the master, position, levels.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/device_registry.h"
#include "engine/song_data.h"
#include "engine/song_state.h"
#include "engine/task_runner.h"

namespace synthplay {

class Mixer;

// One float sample of the master times 32768, rounded to nearest with ties to
// even and clamped to the 16-bit range. NaN becomes silence.
std::int16_t toPcm16(float sample);

class Song {
public:
    // The live notes (playNote) one channel holds until a render dispatches them.
    static constexpr int kLiveNoteRoom = 256;

    // Parses, checks and builds the song; throws SongFormatError with the byte
    // offset and cause of anything outside the format.
    explicit Song(std::span<const std::uint8_t> bytes);
    explicit Song(SongData data);
    ~Song();
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;

    std::int32_t sampleRate() const;
    std::int32_t tempo() const;
    int channelCount() const;
    // The types of channel `index`'s devices, in chain order.
    std::span<const DeviceType> channelDevices(int index) const;
    // The longest render call, the length of the channel buffers: one second
    // unless set lower, before the first render, to what the caller will ask.
    int maxRenderFrames() const;
    void setMaxRenderFrames(int frames);

    // Advances the whole song by `frames` frames (1 .. maxRenderFrames) and
    // writes the master as interleaved 16-bit stereo. Returns false, with
    // nothing written, when the cancel flag cut the pass short.
    bool render(std::int16_t* interleaved, int frames) { return render(interleaved, frames, 1); }
    // The same, writing the master's float samples before any conversion.
    bool render(float* interleaved, int frames) { return render(interleaved, frames, 1); }

    // `passes` passes of `frames` frames each (1 .. maxPassesPerRender()),
    // passes × frames frames written: the samples of as many calls with one
    // pass each. On several threads a pass starts while the one before it
    // ends, so long renders go faster this way; the channels' outputs and
    // levels are then those of the last pass alone. On false (cancelled)
    // what was written is incomplete.
    bool render(std::int16_t* interleaved, int frames, int passes);
    bool render(float* interleaved, int frames, int passes);
    // How many passes one render call may take (1 unless set), at load time;
    // a song with very many channels and routes keeps fewer.
    void setMaxPassesPerRender(int passes);
    int maxPassesPerRender() const;

    // A flag another thread may set to stop a render within one device's work;
    // once it has stopped a render the song is fit only for destruction.
    void setCancelFlag(const std::atomic<bool>* flag);

    // Threads to spread a render's channels over (null: the calling thread
    // alone); the runner must outlive its use. The sound is the same bits.
    void setTaskRunner(TaskRunner* runner);
    TaskRunner* taskRunner() const;

    // The title, channel names and device labels the song file carries.
    const SongNames& names() const { return names_; }

    // Frames rendered since the song started.
    std::int64_t position() const { return renderedFrames; }
    // The frame of the song's last event or automation point.
    std::int64_t lastEventFrame() const { return lastEvent; }

    // The peak magnitude of each channel's main pair over the last render call,
    // channel by channel (`peaks` holds channelCount() values); NaN samples
    // are passed over. Computed only when asked; 0 before the first render.
    void channelPeaks(std::span<float> peaks) const;

    // Copies channel `index`'s main pair from the last render call as
    // interleaved left/right floats (frames of that call, after its gain).
    void channelOutput(int index, float* interleaved) const;
    // Frames of the last render call (0 before the first).
    int lastRenderFrames() const { return lastFrames; }

    // Mutes or unmutes one channel: it goes on rendering but passes silence
    // to every route. With no channel muted the sound is unchanged.
    void setChannelMuted(int index, bool muted);
    bool channelMuted(int index) const;
    // Mutes every channel that is neither on a path of routes from `index` to
    // the master nor feeding `index`, and unmutes the others: `index` alone is
    // heard (with its sources, when it is a bus), through the effects of the
    // channels it reaches. A soloed channel that reaches no path to the
    // master leaves only itself (and its sources) unmuted.
    void soloChannel(int index);
    // Unmutes every channel.
    void clearMutes();

    // --- the devices, and playing them live between render calls ---
    // (The chains' devices: channelDevices above.)
    // A device's parameter `index` as its table maps it (normalised), and
    // setting it as automation does: it holds from the next pass on, until
    // a lane of the song moves it.
    float parameter(int channel, int device, int index) const;
    void setParameter(int channel, int device, int index, float value);
    // A note on (velocity 0..255) or off for channel `channel` at song frame
    // `frame`, played like the song's own events (see Channel::addLiveNote);
    // a frame already rendered plays at position(). Notes are bytes, 0..255.
    // False when the channel has kLiveNoteRoom notes waiting.
    bool playNote(int channel, bool on, int note, int velocity, std::int64_t frame);

    // --- snapshots: the whole state at one frame, to play on from there ---
    // (engine/song_state.h)
    // The bytes one copy takes: the same for every song built from the
    // same data, fixed once the song is loaded.
    std::size_t stateSize();
    // A copy of the state as it stands now, sized for this song (allocates).
    SongState makeState();
    // Copies the whole state into `state`, which then allocates nothing when
    // it was made for this song or one built from the same data; otherwise
    // it is sized anew first.
    void saveState(SongState& state);
    // Puts back a copy taken from this song, or from one built from the same
    // data: from here on the song renders the bits the original rendered
    // after the copy was taken (at the same block lengths). The mutes, the
    // threads and the block capacity stay this song's. Allocates nothing.
    // False, with nothing changed, for a copy of another song's shape.
    bool restoreState(const SongState& state);

    // The channels and devices inside, for the tests and benchmarks alone
    // (engine/mixer.h); the layers above the engine see only this facade.
    Mixer& mixer() { return *mixer_; }
    const Mixer& mixer() const { return *mixer_; }

private:
    template <typename Sample>
    bool renderPasses(Sample* interleaved, int frames, int passes);
    void visitState(StateVisitor& visitor);

    std::int64_t lastEvent = 0;
    SongNames names_;
    std::unique_ptr<Mixer> mixer_;
    std::int64_t renderedFrames = 0;
    int lastFrames = 0;
};

}  // namespace synthplay
