// The song facade: rendering the master to 16-bit or float, the position and the channel levels.
#include "engine/song.h"

#include "engine/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace synthplay {

static_assert(Song::kLiveNoteRoom == Channel::kLiveNoteRoom, "the facade tells the channels' room for live notes");

namespace {

// The largest magnitude among `count` samples and `peak` (which is not NaN);
// NaN samples are passed over. Four lanes of maxima run side by side and meet
// at the end: the maximum of magnitudes is the same in any order.
float peakMagnitude(const float* samples, int count, float peak) {
    int i = 0;
#if defined(__SSE2__)
    const __m128 magnitudeBits = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 lanes = _mm_set1_ps(peak);
    for (; i + 4 <= count; i += 4) {
        const __m128 magnitude = _mm_and_ps(_mm_loadu_ps(samples + i), magnitudeBits);
        // maxps gives its second operand when either is NaN: a NaN sample
        // leaves the lane's peak as it was.
        lanes = _mm_max_ps(magnitude, lanes);
    }
    float lane[4];
    _mm_storeu_ps(lane, lanes);
    for (const float l : lane) peak = std::max(peak, l);
#endif
    // std::max keeps its first argument when the second is NaN.
    for (; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

}  // namespace

std::int16_t toPcm16(float sample) {
    const double scaled = static_cast<double>(sample) * 32768.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    // Within the 16-bit range adding and removing 1.5 · 2^52 rounds to the
    // nearest whole number with ties to even, as the default rounding does.
    constexpr double kRoundingShift = 6755399441055744.0;
    return static_cast<std::int16_t>((scaled + kRoundingShift) - kRoundingShift);
}

Song::Song(std::span<const std::uint8_t> bytes) : Song(parseSongData(bytes)) {}

// The names are taken before the rest of the data goes to the mixer.
Song::Song(SongData data)
    : lastEvent(synthplay::lastEventFrame(data)),
      names_(std::move(data.names)),
      mixer_(std::make_unique<Mixer>(std::move(data))) {}

Song::~Song() = default;

std::int32_t Song::sampleRate() const { return mixer_->sampleRate; }
std::int32_t Song::tempo() const { return mixer_->tempo; }
int Song::channelCount() const { return static_cast<int>(mixer_->channels.size()); }
std::span<const DeviceType> Song::channelDevices(int index) const {
    return mixer_->channels[static_cast<std::size_t>(index)]->deviceTypes();
}
int Song::maxRenderFrames() const { return mixer_->blockCapacity(); }
void Song::setMaxPassesPerRender(int passes) { mixer_->setPassCapacity(passes); }
int Song::maxPassesPerRender() const { return mixer_->passCapacity(); }
void Song::setCancelFlag(const std::atomic<bool>* flag) { mixer_->cancel = flag; }
void Song::setTaskRunner(TaskRunner* runner) { mixer_->runner = runner; }
TaskRunner* Song::taskRunner() const { return mixer_->runner; }

void Song::setMaxRenderFrames(int frames) {
    mixer_->setBlockCapacity(std::clamp(frames, 1, static_cast<int>(mixer_->sampleRate)));
    lastFrames = 0;
}

namespace {

void writeSample(std::int16_t& out, float sample) { out = toPcm16(sample); }
void writeSample(float& out, float sample) { out = sample; }

// Where each pass's master goes: pass k at frame k · frames of the output.
template <typename Sample>
struct MasterOutput {
    Sample* interleaved;
    int frames;

    static void write(void* context, int pass, const Channel& master) {
        const auto& out = *static_cast<const MasterOutput*>(context);
        Sample* to = out.interleaved + static_cast<std::ptrdiff_t>(2) * pass * out.frames;
        const float* left = master.buffer(0);
        const float* right = master.buffer(1);
        for (int i = 0; i < out.frames; ++i) {
            writeSample(to[2 * i], left[i]);
            writeSample(to[2 * i + 1], right[i]);
        }
    }
};

}  // namespace

template <typename Sample>
bool Song::renderPasses(Sample* interleaved, int frames, int passes) {
    MasterOutput<Sample> output{interleaved, frames};
    if (!mixer_->process(frames, passes, &MasterOutput<Sample>::write, &output)) return false;
    renderedFrames += static_cast<std::int64_t>(frames) * passes;
    lastFrames = frames;
    return true;
}

bool Song::render(std::int16_t* interleaved, int frames, int passes) { return renderPasses(interleaved, frames, passes); }

bool Song::render(float* interleaved, int frames, int passes) { return renderPasses(interleaved, frames, passes); }

void Song::channelPeaks(std::span<float> peaks) const {
    const std::size_t count = std::min(peaks.size(), mixer_->channels.size());
    for (std::size_t c = 0; c < count; ++c) {
        const Channel& channel = *mixer_->channels[c];
        peaks[c] = peakMagnitude(channel.buffer(1), lastFrames, peakMagnitude(channel.buffer(0), lastFrames, 0.0f));
    }
}

void Song::channelOutput(int index, float* interleaved) const {
    const Channel& channel = *mixer_->channels[static_cast<std::size_t>(index)];
    const float* left = channel.buffer(0);
    const float* right = channel.buffer(1);
    for (int i = 0; i < lastFrames; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
    }
}

float Song::parameter(int channel, int device, int index) const {
    return mixer_->channels[static_cast<std::size_t>(channel)]->device(static_cast<std::size_t>(device)).getParam(index);
}

void Song::setParameter(int channel, int device, int index, float value) {
    Device& target = mixer_->channels[static_cast<std::size_t>(channel)]->device(static_cast<std::size_t>(device));
    target.setParam(index, value, ParamSource::Automation);
}

bool Song::playNote(int channel, bool on, int note, int velocity, std::int64_t frame) {
    // The channels count frames in 32 bits and wrap; so does the note's frame.
    const auto at = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::max(frame, renderedFrames)));
    const NoteEvent event{at, on ? NoteEvent::NoteOn : NoteEvent::NoteOff, note, on ? velocity : 0};
    return mixer_->channels[static_cast<std::size_t>(channel)]->addLiveNote(event);
}

namespace {

class StateMeasure final : public StateVisitor {
public:
    void visit(void*, std::size_t size) override { total += size; }
    std::size_t total = 0;
};

class StateCopy final : public StateVisitor {
public:
    explicit StateCopy(std::byte* to) : to(to) {}
    void visit(void* data, std::size_t size) override {
        std::memcpy(to, data, size);
        to += size;
    }
    std::byte* to;
};

class StateRestore final : public StateVisitor {
public:
    explicit StateRestore(const std::byte* from) : from(from) {}
    void visit(void* data, std::size_t size) override {
        std::memcpy(data, from, size);
        from += size;
    }
    bool restoring() const override { return true; }
    const std::byte* from;
};

}  // namespace

void Song::visitState(StateVisitor& visitor) {
    visitor(renderedFrames);
    visitor(mixer_->random.state);
    for (auto& channel : mixer_->channels) channel->visitState(visitor);
}

std::size_t Song::stateSize() {
    StateMeasure measure;
    visitState(measure);
    return measure.total;
}

SongState Song::makeState() {
    SongState state;
    saveState(state);
    return state;
}

void Song::saveState(SongState& state) {
    const std::size_t size = stateSize();
    if (state.data.size() != size) state.data.assign(size, std::byte{0});
    StateCopy copy(state.data.data());
    visitState(copy);
    state.takenAt = renderedFrames;
}

bool Song::restoreState(const SongState& state) {
    if (state.empty() || state.data.size() != stateSize()) return false;
    StateRestore restore(state.data.data());
    visitState(restore);
    // The buffers hold a pass of the song before: no levels until the next.
    lastFrames = 0;
    return true;
}

void Song::setChannelMuted(int index, bool muted) { mixer_->channels[static_cast<std::size_t>(index)]->muted = muted; }

bool Song::channelMuted(int index) const { return mixer_->channels[static_cast<std::size_t>(index)]->muted; }

void Song::soloChannel(int index) {
    const std::size_t count = mixer_->channels.size();
    const auto solo = static_cast<std::size_t>(index);
    // Routes only read earlier channels, so one pass upwards finds what the
    // soloed channel reaches and one pass downwards what reaches the master.
    std::vector<bool> reachedFromSolo(count, false);
    reachedFromSolo[solo] = true;
    for (std::size_t c = solo + 1; c < count; ++c) {
        for (const ChannelRoute& r : mixer_->channels[c]->routes)
            if (reachedFromSolo[static_cast<std::size_t>(r.source)]) reachedFromSolo[c] = true;
    }
    std::vector<bool> reachesMaster(count, false);
    reachesMaster[count - 1] = true;
    for (std::size_t c = count; c-- > 0;) {
        if (!reachesMaster[c]) continue;
        for (const ChannelRoute& r : mixer_->channels[c]->routes) reachesMaster[static_cast<std::size_t>(r.source)] = true;
    }
    // What feeds the soloed channel is part of its sound (a bus is heard
    // with its sources).
    std::vector<bool> feedsSolo(count, false);
    feedsSolo[solo] = true;
    for (std::size_t c = solo + 1; c-- > 0;) {
        if (!feedsSolo[c]) continue;
        for (const ChannelRoute& r : mixer_->channels[c]->routes) feedsSolo[static_cast<std::size_t>(r.source)] = true;
    }
    for (std::size_t c = 0; c < count; ++c)
        mixer_->channels[c]->muted = !((reachedFromSolo[c] && reachesMaster[c]) || feedsSolo[c]);
}

void Song::clearMutes() {
    for (auto& channel : mixer_->channels) channel->muted = false;
}

}  // namespace synthplay
