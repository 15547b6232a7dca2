// The C interface: argument checks, the song's lock, and every C++ failure turned into a status and a message.
#include "synthplay/synthplay.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "lib/loaded_song.h"
#include "lib/recording_shape.h"
#include "lib/song_input.h"

// Every call below except sp_song_cancel and sp_song_free reaches `loaded`, `error` and the
// thread-start fields only while holding `lock`, so one song may be shared between threads with
// their calls taking turns.
struct sp_song {
    std::mutex lock;  // every call on the song holds it
    std::unique_ptr<synthplay::LoadedSong> loaded;
    std::string error;  // the latest failure's message
    // Set by sp_song_cancel, without the lock; the engine looks at it between devices.
    std::atomic<bool> cancelRequested{false};
    // Run first on the render threads of the next loads.
    void (*threadStart)(void* context) = nullptr;
    void* threadStartContext = nullptr;
};

static_assert(std::atomic<bool>::is_always_lock_free, "sp_song_cancel may be called from a signal handler");

namespace {

using synthplay::LibraryError;
using synthplay::LibraryFault;
using synthplay::LoadedSong;

// Per thread, so sp_last_error reports the latest failure of the calling thread even when several
// threads work on different songs; it also records failures that have no song, such as a NULL song
// or a failed sp_song_new.
thread_local std::string lastError;

// Maps each library fault to its public status; a value outside the listed faults falls through
// the switch to SP_ERROR_INTERNAL rather than returning nothing.
int statusOf(LibraryFault fault) {
    switch (fault) {
    case LibraryFault::Argument: return SP_ERROR_ARGUMENT;
    case LibraryFault::Format: return SP_ERROR_FORMAT;
    case LibraryFault::Text: return SP_ERROR_TEXT;
    case LibraryFault::File: return SP_ERROR_FILE;
    case LibraryFault::NotFound: return SP_ERROR_NOT_FOUND;
    case LibraryFault::Full: return SP_ERROR_FULL;
    case LibraryFault::Cancelled: return SP_ERROR_CANCELLED;
    }
    return SP_ERROR_INTERNAL;
}

// Records the failure for the thread and, under its lock, for the song.
int failed(sp_song* song, int status, const char* function, const std::string& message) {
    // Building the message allocates, so it sits inside a try; a bad_alloc here must not escape
    // through the C interface, and the caller still gets `status`.
    try {
        lastError = std::string(function) + ": " + message;
        if (song) song->error = lastError;
    } catch (...) {
        // Out of memory for the message itself: the status still tells.
    }
    return status;
}

// Runs `call` on the song's loaded song under its lock; any failure becomes
// a status. `call` returns the call's result (>= 0).
template <typename Result, typename Call>
Result onSong(sp_song* song, const char* function, Call call) {
    // Checked before the lock because there is no mutex to take; the failure is recorded for the
    // thread only.
    if (song == nullptr) return failed(nullptr, SP_ERROR_ARGUMENT, function, "the song is NULL");
    const std::lock_guard<std::mutex> hold(song->lock);
    // After a cancelled render resets `loaded`, every later call on the song lands here with
    // SP_ERROR_NO_SONG until a new load succeeds.
    if (!song->loaded) return failed(song, SP_ERROR_NO_SONG, function, "no song is loaded yet");
    try {
        // The call's value is returned as is, so callers must keep every success value at or above
        // zero; every status returned by failed is negative-free only by convention of the
        // SP_ERROR codes, which `call` must not overlap.
        return call(*song->loaded);
    } catch (const LibraryError& e) {
        // A render stopped between two devices leaves a song that cannot go on.
        if (e.fault == LibraryFault::Cancelled) song->loaded.reset();
        return failed(song, statusOf(e.fault), function, e.what());
    } catch (const std::bad_alloc&) {
        return failed(song, SP_ERROR_MEMORY, function, "out of memory");
    } catch (const std::exception& e) {
        return failed(song, SP_ERROR_INTERNAL, function, e.what());
    } catch (...) {
        return failed(song, SP_ERROR_INTERNAL, function, "an unknown fault");
    }
}

// The same for a call that returns a string: NULL on failure.
template <typename Call>
const char* stringOnSong(sp_song* song, const char* function, Call call) {
    // The string is captured from inside the locked call and returned after the lock is released;
    // onSong reports it through SP_OK, and any failure turns it into NULL.
    const char* text = nullptr;
    const int status = onSong<int>(song, function, [&](LoadedSong& s) {
        text = call(s);
        return SP_OK;
    });
    return status == SP_OK ? text : nullptr;
}

// Adapts a C resolver to the compiler's: the sound is copied, released, then
// brought to the song as a sample file would be.
synthplay::songtext::SampleResolver resolverOf(sp_sample_resolver resolve, void* context) {
    // The resolver keeps copies of the C function and its context, so the context must stay usable
    // for as long as the compiler may ask for samples.
    return [resolve, context](const synthplay::songtext::SampleRequest& request) {
        const std::string& name = request.name;
        synthplay::Sound copy;
        {
            sp_sound sound{};
            const int result = resolve(context, name.c_str(), &sound);
            // Released once read, whatever happens.
            struct Release {
                sp_sound& sound;
                ~Release() {
                    if (sound.release) sound.release(sound.release_context);
                }
            } release{sound};
            if (result != 0) {
                std::string cause =
                    "the sample resolver cannot give " + name + " (it returned " + std::to_string(result) + ")";
                if (sound.error) cause += ": " + std::string(sound.error);
                throw std::runtime_error(cause);
            }
            constexpr int kMaxChannels = 64;
            constexpr std::int32_t kMaxRate = 768000;
            // Frames of zero are allowed with NULL samples; for example 0 frames of 2 channels at
            // 44100 Hz passes and copies nothing.
            if (sound.channels < 1 || sound.channels > kMaxChannels || sound.rate < 1 || sound.rate > kMaxRate ||
                sound.frames < 0 || (sound.frames > 0 && sound.samples == nullptr)) {
                throw std::runtime_error("the sample resolver gave " + name + " as " + std::to_string(sound.frames) +
                                         " frames of " + std::to_string(sound.channels) + " channel(s) at " +
                                         std::to_string(sound.rate) + " Hz (channels 1.." +
                                         std::to_string(kMaxChannels) + ", rate 1.." + std::to_string(kMaxRate) +
                                         ", samples not NULL)");
            }
            if (sound.frames > synthplay::kMostRecordingValues / sound.channels) {
                throw std::runtime_error(name + " is too long: " + std::to_string(sound.frames) + " frames of " +
                                         std::to_string(sound.channels) + " channel(s)");
            }
            copy.channels = sound.channels;
            copy.rate = sound.rate;
            copy.interleaved.assign(sound.samples, sound.samples + sound.frames * sound.channels);
        }
        synthplay::songtext::ResolvedSample resolved;
        // Shaping happens after the block, so the C sound has already been released and only the
        // copy is used.
        resolved.recording = synthplay::shapeRecording(copy, request.songRate, request.options, name);
        return resolved;
    };
}

// `read` is a plain function pointer, so its data travels through `source`; this lets the memory
// and file loaders share every check and the error handling below.
int load(sp_song* song, const char* function, const sp_load_options* options, const std::string& defaultName,
         std::vector<std::uint8_t> (*read)(const void* source), const void* source) {
    if (song == nullptr) return failed(nullptr, SP_ERROR_ARGUMENT, function, "the song is NULL");
    sp_load_options given;
    sp_load_options_init(&given);
    if (options != nullptr) {
        // A caller's struct must reach at least render_threads and may not be larger than this
        // build's; only options->size bytes are copied, so fields past a shorter struct keep the
        // defaults from sp_load_options_init.
        if (options->size < offsetof(sp_load_options, render_threads) || options->size > sizeof(sp_load_options)) {
            return failed(song, SP_ERROR_ARGUMENT, function, "options->size is " + std::to_string(options->size) +
                                                                 " (set it with sp_load_options_init)");
        }
        std::memcpy(&given, options, options->size);
    }
    if (given.sample_dir_count > 0 && given.sample_dirs == nullptr) {
        return failed(song, SP_ERROR_ARGUMENT, function, "sample_dirs is NULL with sample_dir_count > 0");
    }
    // The argument checks above run without the lock; from here on the song is held until the load
    // finishes or fails.
    const std::lock_guard<std::mutex> hold(song->lock);
    try {
        synthplay::LoadSettings settings;
        settings.name = given.name != nullptr ? given.name : defaultName;
        settings.renderThreads = given.render_threads;
        settings.blockFrames = given.block_frames;
        // The current thread-start function is copied into the settings, so a later
        // sp_song_set_thread_start affects only the loads after it.
        if (song->threadStart) {
            settings.threadStart = [start = song->threadStart, context = song->threadStartContext] { start(context); };
        }
        settings.cancel = &song->cancelRequested;
        // Cleared before the new song is built, so a cancel aimed at an earlier render does not
        // stop this load.
        song->cancelRequested.store(false);
        if (given.resolve_sample) settings.resolveSample = resolverOf(given.resolve_sample, given.resolver_context);
        for (std::size_t i = 0; i < given.sample_dir_count; ++i) {
            if (given.sample_dirs[i] == nullptr) {
                return failed(song, SP_ERROR_ARGUMENT, function, "a sample folder is NULL");
            }
            settings.sampleDirs.emplace_back(given.sample_dirs[i]);
        }
        std::vector<std::uint8_t> bytes;
        try {
            bytes = read(source);
        } catch (const synthplay::InputFileError& e) {
            // Only reading failures become SP_ERROR_FILE, with the song's name in front; the
            // memory loader never throws this error.
            return failed(song, SP_ERROR_FILE, function, settings.name + ": " + e.what());
        }
        // The previous song is replaced only once the new one is fully built; any failure above
        // leaves the earlier song loaded and usable.
        song->loaded = std::make_unique<LoadedSong>(std::move(bytes), settings);
        return SP_OK;
    } catch (const LibraryError& e) {
        return failed(song, statusOf(e.fault), function, e.what());
    } catch (const std::bad_alloc&) {
        return failed(song, SP_ERROR_MEMORY, function, "out of memory");
    } catch (const std::exception& e) {
        return failed(song, SP_ERROR_INTERNAL, function, e.what());
    } catch (...) {
        return failed(song, SP_ERROR_INTERNAL, function, "an unknown fault");
    }
}

// Carries a memory buffer through the loader's const void* source.
struct Memory {
    const void* data;
    std::size_t size;
};

}  // namespace

extern "C" {

int sp_version(void) { return SP_VERSION; }

const char* sp_version_string(void) { return "1.1.0"; }

const char* sp_status_name(int status) {
    switch (status) {
    case SP_OK: return "success";
    case SP_ERROR_ARGUMENT: return "argument out of range";
    case SP_ERROR_NO_SONG: return "no song loaded";
    case SP_ERROR_FORMAT: return "not a valid song";
    case SP_ERROR_TEXT: return "song text error";
    case SP_ERROR_FILE: return "file cannot be read";
    case SP_ERROR_NOT_FOUND: return "no such parameter";
    case SP_ERROR_FULL: return "live notes full";
    case SP_ERROR_MEMORY: return "out of memory";
    case SP_ERROR_INTERNAL: return "internal fault";
    case SP_ERROR_CANCELLED: return "cancelled";
    default: return "unknown status";
    }
}

const char* sp_last_error(void) { return lastError.c_str(); }

void sp_load_options_init(sp_load_options* options) {
    // A NULL pointer is ignored without recording a failure.
    if (options == nullptr) return;
    *options = sp_load_options{};
    // All fields are zeroed first, then size is set to this build's struct size so load accepts
    // it.
    options->size = sizeof(sp_load_options);
}

sp_song* sp_song_new(void) {
    // nothrow keeps a failed allocation from throwing across the C interface; the caller gets NULL
    // and sp_last_error tells why.
    sp_song* song = new (std::nothrow) sp_song;
    if (song == nullptr) failed(nullptr, SP_ERROR_MEMORY, "sp_song_new", "out of memory");
    return song;
}

// Deleting NULL does nothing, so freeing a NULL song is allowed.
void sp_song_free(sp_song* song) { delete song; }

int sp_song_set_thread_start(sp_song* song, void (*start)(void* context), void* context) {
    if (song == nullptr) return failed(nullptr, SP_ERROR_ARGUMENT, "sp_song_set_thread_start", "the song is NULL");
    const std::lock_guard<std::mutex> hold(song->lock);
    song->threadStart = start;
    song->threadStartContext = context;
    return SP_OK;
}

int sp_song_load_memory(sp_song* song, const void* data, size_t size, const sp_load_options* options) {
    // NULL with a zero size is accepted and loads an empty byte vector.
    if (data == nullptr && size > 0) return failed(song, SP_ERROR_ARGUMENT, "sp_song_load_memory", "data is NULL");
    const Memory memory{data, size};
    return load(song, "sp_song_load_memory", options, "song",
                [](const void* source) {
                    const auto& m = *static_cast<const Memory*>(source);
                    const auto* begin = static_cast<const std::uint8_t*>(m.data);
                    return std::vector<std::uint8_t>(begin, begin + m.size);
                },
                &memory);
}

int sp_song_load_file(sp_song* song, const char* path, const sp_load_options* options) {
    if (path == nullptr) return failed(song, SP_ERROR_ARGUMENT, "sp_song_load_file", "path is NULL");
    // The path doubles as the song's name when the options give none, and it prefixes any file
    // error's message.
    return load(song, "sp_song_load_file", options, path,
                [](const void* source) { return synthplay::readSongInput(static_cast<const char*>(source)); }, path);
}

const char* sp_song_error(sp_song* song) {
    // Returns an empty string rather than failing, since there is no song to record a message on.
    if (song == nullptr) return "";
    const std::lock_guard<std::mutex> hold(song->lock);
    return song->error.c_str();
}

int64_t sp_song_render_float(sp_song* song, float* interleaved, int64_t frames) {
    return onSong<int64_t>(song, "sp_song_render_float", [&](LoadedSong& s) -> int64_t {
        // NULL output is accepted only for zero frames; on success the frame count asked for is
        // returned.
        if (interleaved == nullptr && frames != 0) throw LibraryError(LibraryFault::Argument, "the output is NULL");
        s.render(interleaved, frames);
        return frames;
    });
}

int64_t sp_song_render_s16(sp_song* song, int16_t* interleaved, int64_t frames) {
    return onSong<int64_t>(song, "sp_song_render_s16", [&](LoadedSong& s) -> int64_t {
        if (interleaved == nullptr && frames != 0) throw LibraryError(LibraryFault::Argument, "the output is NULL");
        s.render(interleaved, frames);
        return frames;
    });
}

int64_t sp_song_render_channels_float(sp_song* song, float* master, float* const* channels, int count, int64_t frames) {
    return onSong<int64_t>(song, "sp_song_render_channels_float", [&](LoadedSong& s) -> int64_t {
        // No argument checks here; whatever renderChannels throws becomes a status through onSong.
        s.renderChannels(master, channels, count, frames);
        return frames;
    });
}

int sp_song_cancel(sp_song* song) {
    if (song == nullptr) return SP_ERROR_ARGUMENT;  // no message: a signal handler may be the caller
    // No lock and no message, since both could block or allocate; the render sees the flag between
    // devices.
    song->cancelRequested.store(true, std::memory_order_relaxed);
    return SP_OK;
}

int sp_float_to_s16(const float* samples, int16_t* converted, size_t count) {
    // Needs no song and takes no lock; NULL pointers are accepted only when count is zero.
    if (count > 0 && (samples == nullptr || converted == nullptr)) {
        return failed(nullptr, SP_ERROR_ARGUMENT, "sp_float_to_s16", "the samples or their conversion are NULL");
    }
    for (std::size_t i = 0; i < count; ++i) converted[i] = synthplay::toPcm16(samples[i]);
    return SP_OK;
}

int64_t sp_song_position(sp_song* song) {
    return onSong<int64_t>(song, "sp_song_position", [](LoadedSong& s) { return s.position(); });
}

int64_t sp_song_length(sp_song* song) {
    return onSong<int64_t>(song, "sp_song_length", [](LoadedSong& s) { return s.length(); });
}

int sp_song_seek(sp_song* song, int64_t frame) {
    return onSong<int>(song, "sp_song_seek", [&](LoadedSong& s) {
        s.seek(frame);
        return SP_OK;
    });
}

int sp_song_rate(sp_song* song) {
    return onSong<int>(song, "sp_song_rate", [](LoadedSong& s) { return s.sampleRate(); });
}

int sp_song_tempo(sp_song* song) {
    return onSong<int>(song, "sp_song_tempo", [](LoadedSong& s) { return s.tempo(); });
}

int sp_song_block_frames(sp_song* song) {
    return onSong<int>(song, "sp_song_block_frames", [](LoadedSong& s) { return s.blockFrames(); });
}

int sp_song_set_block_frames(sp_song* song, int frames) {
    return onSong<int>(song, "sp_song_set_block_frames", [&](LoadedSong& s) {
        s.setBlockFrames(frames);
        return SP_OK;
    });
}

const char* sp_song_title(sp_song* song) {
    return stringOnSong(song, "sp_song_title", [](LoadedSong& s) { return s.title().c_str(); });
}

int sp_song_channel_count(sp_song* song) {
    return onSong<int>(song, "sp_song_channel_count", [](LoadedSong& s) { return s.channelCount(); });
}

const char* sp_song_channel_name(sp_song* song, int channel) {
    return stringOnSong(song, "sp_song_channel_name", [&](LoadedSong& s) { return s.channelName(channel).c_str(); });
}

int sp_song_device_count(sp_song* song, int channel) {
    return onSong<int>(song, "sp_song_device_count", [&](LoadedSong& s) { return s.deviceCount(channel); });
}

const char* sp_song_device_type(sp_song* song, int channel, int device) {
    return stringOnSong(song, "sp_song_device_type",
                        [&](LoadedSong& s) { return synthplay::deviceTypeName(s.deviceType(channel, device)); });
}

const char* sp_song_device_label(sp_song* song, int channel, int device) {
    return stringOnSong(song, "sp_song_device_label",
                        [&](LoadedSong& s) { return s.deviceLabel(channel, device).c_str(); });
}

int sp_song_channel_gain(sp_song* song, int channel, float* gain) {
    return onSong<int>(song, "sp_song_channel_gain", [&](LoadedSong& s) {
        if (gain == nullptr) throw LibraryError(LibraryFault::Argument, "the gain pointer is NULL");
        *gain = s.channelGain(channel);
        return SP_OK;
    });
}

int sp_song_event_count(sp_song* song, int channel) {
    return onSong<int>(song, "sp_song_event_count", [&](LoadedSong& s) { return s.eventCount(channel); });
}

int sp_song_lane_count(sp_song* song, int channel) {
    return onSong<int>(song, "sp_song_lane_count", [&](LoadedSong& s) { return s.laneCount(channel); });
}

int sp_song_route_count(sp_song* song, int channel) {
    return onSong<int>(song, "sp_song_route_count", [&](LoadedSong& s) { return s.routeCount(channel); });
}

int sp_song_route(sp_song* song, int channel, int index, int* source, int* buffer, float* gain) {
    return onSong<int>(song, "sp_song_route", [&](LoadedSong& s) {
        const synthplay::ChannelRoute& route = s.route(channel, index);
        // Each out-pointer may be NULL, so a caller can ask for only the fields it needs.
        if (source) *source = route.source;
        if (buffer) *buffer = route.target;
        if (gain) *gain = route.gain;
        return SP_OK;
    });
}

int sp_song_param_count(sp_song* song, int channel, int device) {
    return onSong<int>(song, "sp_song_param_count", [&](LoadedSong& s) { return s.paramCount(channel, device); });
}

const char* sp_song_param_name(sp_song* song, int channel, int device, int index) {
    return stringOnSong(song, "sp_song_param_name",
                        [&](LoadedSong& s) { return s.paramName(channel, device, index); });
}

int sp_song_param_index(sp_song* song, int channel, int device, const char* name) {
    return onSong<int>(song, "sp_song_param_index", [&](LoadedSong& s) {
        if (name == nullptr) throw LibraryError(LibraryFault::Argument, "the name is NULL");
        return s.paramIndex(channel, device, name);
    });
}

int sp_song_param_get(sp_song* song, int channel, int device, int index, float* value) {
    return onSong<int>(song, "sp_song_param_get", [&](LoadedSong& s) {
        if (value == nullptr) throw LibraryError(LibraryFault::Argument, "the value pointer is NULL");
        *value = s.param(channel, device, index);
        return SP_OK;
    });
}

int sp_song_param_set(sp_song* song, int channel, int device, int index, float value) {
    return onSong<int>(song, "sp_song_param_set", [&](LoadedSong& s) {
        s.setParam(channel, device, index, value);
        return SP_OK;
    });
}

int sp_song_note_on(sp_song* song, int channel, int note, int velocity, int64_t offset) {
    return onSong<int>(song, "sp_song_note_on", [&](LoadedSong& s) {
        s.note(channel, true, note, velocity, offset);
        return SP_OK;
    });
}

int sp_song_note_off(sp_song* song, int channel, int note, int64_t offset) {
    return onSong<int>(song, "sp_song_note_off", [&](LoadedSong& s) {
        s.note(channel, false, note, 0, offset);
        return SP_OK;
    });
}

int sp_song_mute(sp_song* song, int channel, int muted) {
    return onSong<int>(song, "sp_song_mute", [&](LoadedSong& s) {
        s.setMuted(channel, muted != 0);
        return SP_OK;
    });
}

int sp_song_muted(sp_song* song, int channel) {
    // The mute state is returned as exactly 1 or 0, which onSong passes on as a success value.
    return onSong<int>(song, "sp_song_muted", [&](LoadedSong& s) { return s.muted(channel) ? 1 : 0; });
}

int sp_song_solo(sp_song* song, int channel) {
    return onSong<int>(song, "sp_song_solo", [&](LoadedSong& s) {
        s.solo(channel);
        return SP_OK;
    });
}

int sp_song_levels(sp_song* song, float* peaks, int count) {
    return onSong<int>(song, "sp_song_levels", [&](LoadedSong& s) {
        // NULL peaks are accepted when count is zero or below; the result is whatever levels
        // returns.
        if (peaks == nullptr && count > 0) throw LibraryError(LibraryFault::Argument, "peaks is NULL");
        return s.levels(peaks, count);
    });
}

}  // extern "C"
