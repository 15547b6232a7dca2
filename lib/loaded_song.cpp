// Loading, the block grid the library renders on, seeking and the checks of every live call.
#include "lib/loaded_song.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "lib/song_input.h"
#include "lib/text_files.h"
#include "songtext/parameter_names.h"

namespace synthplay {

namespace {

// Example: a count of 3 gives "0..2", and a count of 0 gives "none" rather than "0..-1".
std::string range(int count) { return count > 0 ? "0.." + std::to_string(count - 1) : "none"; }

LibraryError argument(const std::string& message) { return LibraryError(LibraryFault::Argument, message); }

// These overloads let renderFrames copy the float mix into either output type: floats are written
// unchanged and int16 samples go through toPcm16.
void writeSample(float& out, float sample) { out = sample; }
void writeSample(std::int16_t& out, float sample) { out = toPcm16(sample); }

}  // namespace

LoadedSong::LoadedSong(std::vector<std::uint8_t> input, const LoadSettings& settings) {
    // The thread count is checked before the input is examined, so a bad setting fails without any
    // parsing.
    if (settings.renderThreads < 0 || settings.renderThreads > kMaxRenderThreads) {
        throw argument("render_threads " + std::to_string(settings.renderThreads) + " is outside 0.." +
                       std::to_string(kMaxRenderThreads));
    }
    const InputLook look = lookAtInput(input);
    std::string textTitle;
    // Input that is neither a song file nor a song text is rejected before any parsing; the
    // message says what the input looks like instead.
    if (look.kind == InputKind::Other) {
        throw LibraryError(LibraryFault::Format, settings.name + " " + look.looksLike +
                                                     "; synthplay plays song files and song texts");
    }
    try {
        if (look.kind == InputKind::SongText) {
            // Sample lookups start from the configured directories; a resolver supplied by the
            // caller replaces the one readingFiles set up.
            songtext::CompileOptions options = readingFiles(settings.sampleDirs);
            if (settings.resolveSample) options.resolveSample = settings.resolveSample;
            const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
            songtext::CompileResult compiled = songtext::compileSong(text, settings.name, options);
            // The compiled bytes replace the text, so `bytes` always holds song bytes, which seek
            // parses again when it has to rebuild.
            input = std::move(compiled.bytes);
            textTitle = std::move(compiled.title);
        }
        bytes = std::move(input);
        SongData data = parseSongData(bytes);
        const int rate = data.sampleRate;
        // A value of 0 selects the default, the smaller of kDefaultBlockFrames and one second; for
        // example, at a rate below the default the block is the rate itself.
        block = settings.blockFrames != 0 ? settings.blockFrames : std::min(kDefaultBlockFrames, rate);
        // Only a value the caller gave can fail here, and the message reports that value rather
        // than the derived one.
        if (block < 1 || block > rate) {
            throw argument("block_frames " + std::to_string(settings.blockFrames) + " is outside 1.." +
                           std::to_string(rate) + " (one second of " + settings.name + ")");
        }
        names = data.names;
        // Per-channel facts are copied now because `data` is moved into the Song below, and the
        // accessors read them from `facts`.
        for (const ChannelData& channel : data.channels) {
            facts.push_back(ChannelFacts{channel.gain, static_cast<int>(channel.events.size()),
                                         static_cast<int>(channel.lanes.size()), channel.routes});
        }
        // A text's title line, where the song carries no names of its own.
        if (names.title.empty()) names.title = textTitle;
        // A setting of 0 threads means 1; a pool is made only for more than one thread, and
        // otherwise build passes a null runner.
        threads = std::max(settings.renderThreads, 1);
        if (threads > 1) pool = std::make_unique<ThreadPool>(threads, kRenderLinger, settings.threadStart);
        cancel = settings.cancel;
        song = std::make_unique<Song>(std::move(data));
    } catch (const songtext::TextError& e) {
        throw LibraryError(LibraryFault::Text, e.what());
    } catch (const SongFormatError& e) {
        throw LibraryError(LibraryFault::Format,
                           settings.name + ": byte " + std::to_string(e.offset) + ": " + e.what());
    }
    // build runs outside the try, once `song` exists.
    build();
}

// Called on load, after setBlockFrames and after seek replaces the Song; it resets all read-ahead
// bookkeeping, so no frames rendered on an earlier grid or by an earlier song are delivered.
void LoadedSong::build() {
    song->setTaskRunner(pool.get());
    song->setCancelFlag(cancel);
    song->setMaxRenderFrames(block);
    // Several passes a call let the threads start a pass while the one
    // before ends, as the command line renders.
    song->setMaxPassesPerRender(std::max(kRenderFramesPerCall / block, 1));
    // `ahead` holds interleaved stereo for the most passes one engine call can make; channelPass
    // holds one block of stereo for channelOutput.
    ahead.assign(static_cast<std::size_t>(block) * static_cast<std::size_t>(song->maxPassesPerRender()) * 2, 0.0f);
    channelPass.assign(static_cast<std::size_t>(block) * 2, 0.0f);
    aheadStart = 0;
    aheadFrames = 0;
    lastPassStart = 0;
    delivered = 0;
}

void LoadedSong::setBlockFrames(int frames) {
    // The grid can change only while the song stands at frame 0, before any block has been
    // rendered on the old grid.
    if (song->position() != 0) {
        throw argument("the block length is set before the song renders (or after a seek to frame 0)");
    }
    if (frames < 1 || frames > sampleRate()) {
        throw argument("block_frames " + std::to_string(frames) + " is outside 1.." + std::to_string(sampleRate()));
    }
    block = frames;
    // Copies taken on another grid would render other bits from them.
    seekMarks.clear();
    // build sizes the buffers for the new block length and clears the read-ahead.
    build();
}

void LoadedSong::renderAhead(std::int64_t wanted, int maxPasses) {
    // Ceiling division: 1000 wanted frames with a 256-frame block gives 4 blocks, which is then
    // capped at maxPasses.
    const std::int64_t blocks = (wanted + block - 1) / block;
    const int passes = static_cast<int>(std::min<std::int64_t>(maxPasses, blocks));
    // The counters are cleared before the engine call, so a cancelled render leaves nothing ahead.
    aheadStart = 0;
    aheadFrames = 0;
    if (!song->render(ahead.data(), block, passes)) {
        throw LibraryError(LibraryFault::Cancelled, "the render was cancelled");
    }
    // Example: a 256-frame block and 4 passes give 1024 frames ahead, with the last pass starting
    // at 768; renderChannels uses that start to line channel outputs up with the mix.
    aheadFrames = static_cast<std::int64_t>(block) * passes;
    lastPassStart = static_cast<std::int64_t>(block) * (passes - 1);
}

void LoadedSong::checkFrames(std::int64_t frames) const {
    // A request made between calls stops the next one, even one that the
    // frames rendered ahead would serve.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
        throw LibraryError(LibraryFault::Cancelled, "the render was cancelled");
    }
    // The test is written as frames > kMaxPosition - delivered rather than as a sum, so it cannot
    // overflow.
    if (frames < 0 || frames > kMaxPosition - delivered) {
        throw argument(std::to_string(frames) + " frames from frame " + std::to_string(delivered) +
                       ": a song renders 0.." + std::to_string(kMaxPosition) + " frames from its start");
    }
}

template <typename Sample>
void LoadedSong::renderFrames(Sample* interleaved, std::int64_t frames) {
    // A call for 0 frames passes the checks and writes nothing.
    checkFrames(frames);
    while (frames > 0) {
        // Frames left ahead by an earlier call are delivered first; the engine runs again only
        // once they are used up.
        if (aheadFrames == 0) renderAhead(frames, song->maxPassesPerRender());
        const std::int64_t taken = std::min(frames, aheadFrames);
        const float* from = ahead.data() + aheadStart * 2;
        // Output is interleaved stereo: two values per frame.
        for (std::int64_t i = 0; i < taken * 2; ++i) writeSample(interleaved[i], from[i]);
        interleaved += taken * 2;
        frames -= taken;
        aheadStart += taken;
        aheadFrames -= taken;
        delivered += taken;
    }
}

void LoadedSong::render(float* interleaved, std::int64_t frames) { renderFrames(interleaved, frames); }
void LoadedSong::render(std::int16_t* interleaved, std::int64_t frames) { renderFrames(interleaved, frames); }

void LoadedSong::renderChannels(float* master, float* const* outputs, int count, std::int64_t frames) {
    if (count < 0 || count > channelCount()) {
        throw argument("a count of " + std::to_string(count) + " channels (the song has " +
                       std::to_string(channelCount()) + ")");
    }
    if (count > 0 && outputs == nullptr) throw argument("the channel outputs are NULL");
    checkFrames(frames);
    for (std::int64_t done = 0; done < frames;) {
        // One block an engine call: the channels' outputs are kept for the
        // last pass of a call only.
        if (aheadFrames == 0) renderAhead(frames - done, 1);
        // The offset of the next frame within the last rendered pass; it is negative only when the
        // frames ahead come from an earlier pass of a multi-pass render, and then the call throws
        // logic_error.
        const std::int64_t inPass = aheadStart - lastPassStart;
        if (inPass < 0) throw std::logic_error("frames ahead of the last pass");
        const std::int64_t taken = std::min(frames - done, aheadFrames);
        const float* from = ahead.data() + aheadStart * 2;
        // `master` may be null, in which case only the channel outputs are written.
        if (master) std::copy(from, from + taken * 2, master + done * 2);
        for (int c = 0; c < count; ++c) {
            // A null entry skips that channel.
            if (outputs[c] == nullptr) continue;
            // channelOutput fills channelPass with this channel's share of the last pass, one
            // block of interleaved stereo; the inPass offset selects the same frames that were
            // copied to master.
            song->channelOutput(c, channelPass.data());
            const float* own = channelPass.data() + inPass * 2;
            std::copy(own, own + taken * 2, outputs[c] + done * 2);
        }
        done += taken;
        aheadStart += taken;
        aheadFrames -= taken;
        delivered += taken;
    }
}

void LoadedSong::seek(std::int64_t frame) {
    if (frame < 0 || frame > kMaxPosition) {
        throw argument("frame " + std::to_string(frame) + " is outside 0.." + std::to_string(kMaxPosition));
    }
    // With 0 frames the range check always passes, so this only tests the cancel flag.
    checkFrames(0);
    // The latest copy at or before the frame, when there is one: the song as
    // it was there, mutes aside, which stay as they are.
    const auto mark = std::find_if(seekMarks.rbegin(), seekMarks.rend(),
                                   [&](const SongState& m) { return m.frame() <= frame; });
    // Copies are used only for a backward seek. When the restore succeeds, delivered moves back to
    // the copy's frame, which is at or before the target, and the loop below renders forward from
    // there; when restoreState returns false, the song is rebuilt instead.
    if (frame < delivered && mark != seekMarks.rend() && song->restoreState(*mark)) {
        delivered = mark->frame();
        aheadStart = 0;
        aheadFrames = 0;
        asLoaded = true;
    }
    // Still behind the target: the song is parsed again from its bytes and starts at frame 0
    // (build resets delivered), and the listener's mutes are carried over to the new Song.
    if (frame < delivered) {
        std::vector<bool> mutes(static_cast<std::size_t>(channelCount()));
        for (int c = 0; c < channelCount(); ++c) mutes[static_cast<std::size_t>(c)] = song->channelMuted(c);
        // The bytes were checked when the song was loaded.
        song = std::make_unique<Song>(parseSongData(bytes));
        build();
        for (int c = 0; c < channelCount(); ++c) song->setChannelMuted(c, mutes[static_cast<std::size_t>(c)]);
        asLoaded = true;
    }
    // Moving forward renders blocks and discards them; for example, a seek from 0 to 3000 with
    // 1024-frame blocks renders ahead and skips 3000 frames, leaving 72 ahead.
    while (delivered < frame) {
        if (aheadFrames == 0) {
            // A copy is taken before each render, while nothing is ahead and the song stands
            // exactly at delivered.
            takeSeekMark();
            renderAhead(frame - delivered, song->maxPassesPerRender());
        }
        const std::int64_t skipped = std::min(frame - delivered, aheadFrames);
        aheadStart += skipped;
        aheadFrames -= skipped;
        delivered += skipped;
    }
}

// With nothing rendered ahead the song stands at `delivered`, on the block grid.
void LoadedSong::takeSeekMark() {
    // Copies are taken only while asLoaded holds, that is, with no live parameter change or note
    // since loading or rebuilding.
    if (!asLoaded || aheadFrames != 0) return;
    const std::int64_t spacing = std::int64_t{kSeekMarkSeconds} * sampleRate();
    // The first copy is taken at one spacing from the start and each later one at least a spacing
    // after the last.
    const std::int64_t next = seekMarks.empty() ? spacing : seekMarks.back().frame() + spacing;
    if (delivered < next) return;
    // No further copies are kept once their total size would exceed kSeekMarkMemory.
    if ((seekMarks.size() + 1) * song->stateSize() > kSeekMarkMemory) return;
    seekMarks.push_back(song->makeState());
}

void LoadedSong::checkChannel(int channel) const {
    if (channel < 0 || channel >= channelCount()) {
        throw argument("channel " + std::to_string(channel) + " is outside " + range(channelCount()));
    }
}

void LoadedSong::checkDevice(int channel, int device) const {
    checkChannel(channel);
    const int count = deviceCount(channel);
    if (device < 0 || device >= count) {
        throw argument("device " + std::to_string(device) + " of channel " + std::to_string(channel) + " is outside " +
                       range(count));
    }
}

const std::string& LoadedSong::channelName(int channel) const {
    checkChannel(channel);
    static const std::string unnamed;
    const auto c = static_cast<std::size_t>(channel);
    // A song may carry fewer names than channels; a missing name reads as the static empty string,
    // which outlives the call.
    return c < names.channels.size() ? names.channels[c] : unnamed;
}

float LoadedSong::channelGain(int channel) const {
    checkChannel(channel);
    return facts[static_cast<std::size_t>(channel)].gain;
}

int LoadedSong::eventCount(int channel) const {
    checkChannel(channel);
    return facts[static_cast<std::size_t>(channel)].events;
}

int LoadedSong::laneCount(int channel) const {
    checkChannel(channel);
    return facts[static_cast<std::size_t>(channel)].lanes;
}

int LoadedSong::routeCount(int channel) const {
    checkChannel(channel);
    // The routes come from the facts copied at load.
    return static_cast<int>(facts[static_cast<std::size_t>(channel)].routes.size());
}

const ChannelRoute& LoadedSong::route(int channel, int index) const {
    // routeCount also performs the channel check.
    const int count = routeCount(channel);
    if (index < 0 || index >= count) {
        throw argument("route " + std::to_string(index) + " of channel " + std::to_string(channel) + " is outside " +
                       range(count));
    }
    return facts[static_cast<std::size_t>(channel)].routes[static_cast<std::size_t>(index)];
}

const std::string& LoadedSong::deviceLabel(int channel, int device) const {
    checkDevice(channel, device);
    static const std::string unlabelled;
    const auto c = static_cast<std::size_t>(channel);
    const auto d = static_cast<std::size_t>(device);
    // Either level of the label table may be shorter than the channel or device count; a missing
    // label reads as empty.
    return c < names.deviceLabels.size() && d < names.deviceLabels[c].size() ? names.deviceLabels[c][d] : unlabelled;
}

int LoadedSong::deviceCount(int channel) const {
    checkChannel(channel);
    return static_cast<int>(song->channelDevices(channel).size());
}

DeviceType LoadedSong::deviceType(int channel, int device) const {
    checkDevice(channel, device);
    return song->channelDevices(channel)[static_cast<std::size_t>(device)];
}

int LoadedSong::paramCount(int channel, int device) const {
    // The count comes from the parameter table for the device's type, not from the song.
    return static_cast<int>(songtext::parameterTable(deviceType(channel, device)).size());
}

const char* LoadedSong::paramName(int channel, int device, int index) const {
    const int count = paramCount(channel, device);
    if (index < 0 || index >= count) {
        throw argument("parameter " + std::to_string(index) + " is outside " + range(count));
    }
    // The tables' names are string literals.
    return songtext::parameterRow(deviceType(channel, device), index)->name.data();
}

int LoadedSong::paramIndex(int channel, int device, const std::string& name) const {
    const DeviceType type = deviceType(channel, device);
    const std::optional<std::int32_t> index = songtext::parameterIndex(type, name);
    // An index from the name lookup that falls outside this device's count is reported as
    // NotFound, the same as an unknown name.
    if (!index || *index >= paramCount(channel, device)) {
        throw LibraryError(LibraryFault::NotFound,
                           std::string(deviceTypeName(type)) + " has no parameter '" + name + "'");
    }
    return *index;
}

float LoadedSong::param(int channel, int device, int index) const {
    // paramName is called only for its range checks; its result is discarded.
    paramName(channel, device, index);  // the checks
    return song->parameter(channel, device, index);
}

void LoadedSong::setParam(int channel, int device, int index, float value) {
    paramName(channel, device, index);
    // A non-finite value is rejected before the song sees it.
    if (!std::isfinite(value)) throw argument("a parameter value must be a finite number");
    song->setParameter(channel, device, index, value);
    // After a live change the song no longer matches its loaded state, so takeSeekMark stops
    // taking copies until a rebuild.
    asLoaded = false;
}

void LoadedSong::note(int channel, bool on, int note, int velocity, std::int64_t offset) {
    checkChannel(channel);
    if (note < 0 || note > 255) throw argument("note " + std::to_string(note) + " is outside 0..255");
    if (velocity < 0 || velocity > 255) throw argument("velocity " + std::to_string(velocity) + " is outside 0..255");
    // The offset counts from the next frame to be delivered and is bounded so that delivered +
    // offset stays within kMaxPosition.
    if (offset < 0 || offset > kMaxPosition - delivered) {
        throw argument("offset " + std::to_string(offset) + " is outside 0.." +
                       std::to_string(kMaxPosition - delivered));
    }
    // playNote returns false when the channel already has kLiveNoteRoom notes waiting.
    if (!song->playNote(channel, on, note, velocity, delivered + offset)) {
        throw LibraryError(LibraryFault::Full, "channel " + std::to_string(channel) + " has " +
                                                   std::to_string(Song::kLiveNoteRoom) +
                                                   " notes waiting already; render before sending more");
    }
    asLoaded = false;
}

void LoadedSong::setMuted(int channel, bool muted) {
    checkChannel(channel);
    // Mutes leave asLoaded unchanged; seek keeps the current mutes whether it restores a copy or
    // rebuilds the song.
    song->setChannelMuted(channel, muted);
}

bool LoadedSong::muted(int channel) const {
    checkChannel(channel);
    return song->channelMuted(channel);
}

void LoadedSong::solo(int channel) {
    // A channel of -1 clears every mute instead of soloing.
    if (channel == -1) {
        song->clearMutes();
        return;
    }
    checkChannel(channel);
    song->soloChannel(channel);
}

int LoadedSong::levels(float* peaks, int count) const {
    if (count < 0) throw argument("a count of " + std::to_string(count) + " channels");
    // At most channelCount peaks are written, and entries past them are left untouched; the return
    // value is the number written.
    const int written = std::min(count, channelCount());
    song->channelPeaks(std::span<float>(peaks, static_cast<std::size_t>(written)));
    return written;
}

}  // namespace synthplay
