/* libsynthplay: load a song, render it as interleaved stereo, play its instruments live. */
#ifndef SYNTHPLAY_SYNTHPLAY_H
#define SYNTHPLAY_SYNTHPLAY_H

/*
 * The C interface of synthplay's song engine, for programs that carry their
 * own music: a song is loaded from memory (song bytes or song text, told apart
 * by their content) or from a file, and rendered in any number of frames at a
 * time, bit for bit as `synthplay render` renders it.
 *
 * C99 and C++: no function throws, every failure is a status code and a
 * message.
 *
 * Versions and the ABI
 *   The library is libsynthplay.so.MAJOR (the soname), and SP_VERSION_* give
 *   the version this header belongs to; sp_version() tells the one loaded.
 *   - A patch version changes no interface.
 *   - A minor version may add functions, status codes and fields at the end of
 *     sp_sound (whose `size` member says which fields a caller knows). It adds
 *     no field to sp_load_options, which sp_load_options_init fills at the
 *     library's size: a new load setting comes as a function of its own. It
 *     never removes, renames or changes the meaning of anything, so a program
 *     built against 1.x runs with any 1.y, y >= x.
 *   - A major version may change anything; it comes with a new soname.
 *   Only names that start with sp_ or SP_ are exported.
 *
 * Threads
 *   Every function that takes an sp_song may be called from any thread. Calls
 *   on one song exclude each other through the song's own lock: a control
 *   call (a note, a parameter, a mute) made while another thread renders
 *   waits until that render call returns, so an audio callback that renders
 *   and a game loop that plays notes need no lock of their own. Separate
 *   songs share nothing and render in parallel. Each declaration below is
 *   marked:
 *     [any thread]  callable from any thread at any time;
 *     [song lock]   callable from any thread; waits for the other calls on
 *                   the same song, which wait for it;
 *     [alone]       no other call on the same song may run meanwhile.
 *
 * Time
 *   A song renders in blocks (sp_load_options.block_frames, 1024 frames by
 *   default, as the command line renders): automation moves once per block.
 *   A render call of any length gives the same samples as any other split of
 *   the same frames; the library renders whole blocks and keeps what was
 *   rendered beyond the call for the next one.
 *
 * Errors
 *   Functions return SP_OK (0) or a negative sp_status; functions that return
 *   a count or a frame return it (>= 0) or a negative sp_status. The message
 *   of the latest failure is kept for the song (sp_song_error) and for the
 *   calling thread (sp_last_error). A song text's errors read
 *   "name:line:column: cause", a song file's "name: byte OFFSET: cause", as
 *   the command line prints them.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define SP_API __attribute__((visibility("default")))
#else
#define SP_API
#endif

#define SP_VERSION_MAJOR 1
#define SP_VERSION_MINOR 1
#define SP_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as sp_version() returns it. */
#define SP_VERSION (SP_VERSION_MAJOR * 10000 + SP_VERSION_MINOR * 100 + SP_VERSION_PATCH)

typedef enum sp_status {
    SP_OK = 0,
    SP_ERROR_ARGUMENT = -1,  /* a null pointer, or a value or index out of range */
    SP_ERROR_NO_SONG = -2,   /* the song has nothing loaded yet */
    SP_ERROR_FORMAT = -3,    /* song bytes outside the format, or input that is no song */
    SP_ERROR_TEXT = -4,      /* a song text that does not compile (samples included) */
    SP_ERROR_FILE = -5,      /* a file that cannot be read */
    SP_ERROR_NOT_FOUND = -6, /* no parameter of that name */
    SP_ERROR_FULL = -7,      /* the channel's live notes are full: render first */
    SP_ERROR_MEMORY = -8,    /* out of memory */
    SP_ERROR_INTERNAL = -9,  /* a fault of the library itself */
    SP_ERROR_CANCELLED = -10 /* sp_song_cancel stopped the call (since 1.1) */
} sp_status;

/* The loaded library's version, SP_VERSION's form; thread-safe. */
SP_API int sp_version(void); /* [any thread] */
/* "1.1.0"; thread-safe; a static string. */
SP_API const char* sp_version_string(void); /* [any thread] */
/* A short English name of a status ("argument out of range", ...); thread-safe; a static string. */
SP_API const char* sp_status_name(int status); /* [any thread] */
/* The message of the latest failed call made by this thread ("" if none);
 * valid until this thread's next failing call. Thread-safe. */
SP_API const char* sp_last_error(void); /* [any thread] */

/* ------------------------------------------------------------------ loading */

/* A recording a sample resolver hands over: `frames` frames of `channels`
 * interleaved floats (full scale +-1, finite) at `rate` frames per second.
 * The library copies the samples, then calls `release(release_context)` if it
 * is not NULL, on success or failure alike. */
typedef struct sp_sound {
    const float* samples;
    int64_t frames;
    int channels; /* 1 .. 64 */
    int32_t rate; /* 1 .. 768000 */
    void (*release)(void* release_context);
    void* release_context;
    /* On failure, the cause, or NULL; read before the resolver is called again. */
    const char* error;
} sp_sound;

/* Finds the recording a song text's `sample "NAME"` line names. Returns 0 and
 * fills `out`, or non-zero for a recording it cannot give (with out->error set
 * or not). Called during the load, on the loading thread. The library mixes
 * the recording to mono, resamples it to the song's rate and applies the
 * line's trim, gain and normalize. */
typedef int (*sp_sample_resolver)(void* context, const char* name, sp_sound* out);

typedef struct sp_load_options {
    /* sizeof(sp_load_options) as the caller knows it; set by sp_load_options_init. */
    size_t size;
    /* Threads a render spreads the channels over, the calling thread
     * included: 0 or 1 renders on the calling thread alone, at most 64. The
     * samples are the same for every count. */
    int render_threads;
    /* Frames per block, 1 .. the song's rate; 0: 1024 (or the rate if lower). */
    int block_frames;
    /* Names the song in messages; NULL: the path, or "song" from memory. */
    const char* name;
    /* Where a song text's samples come from; NULL: files, searched beside the
     * song's path (the current folder from memory), then in sample_dirs. */
    sp_sample_resolver resolve_sample;
    void* resolver_context;
    const char* const* sample_dirs;
    size_t sample_dir_count;
} sp_load_options;

/* Fills `options` with the defaults. */
SP_API void sp_load_options_init(sp_load_options* options); /* [any thread] */

typedef struct sp_song sp_song;

/* An empty song: every call but a load fails with SP_ERROR_NO_SONG until one
 * succeeds. NULL when out of memory (see sp_last_error). Thread-safe. */
SP_API sp_song* sp_song_new(void); /* [any thread] */
/* Frees the song and everything it holds; NULL is ignored. */
SP_API void sp_song_free(sp_song* song); /* [alone] */

/* Since 1.1. `start(context)` is called first on each render thread that the
 * loads after this call start (render_threads - 1 of them), before it renders
 * anything: where a program blocks its signals in them, so that they reach
 * its own threads. NULL: nothing is called. */
SP_API int sp_song_set_thread_start(sp_song* song, void (*start)(void* context), void* context); /* [song lock] */

/* Loads song bytes or song text of `size` bytes (a copy is kept), told apart
 * by their content as the command line does. `options` may be NULL for the
 * defaults. On success the song replaces whatever was loaded, at position 0;
 * on failure the song loaded before (if any) stays as it was. */
/* [song lock] */
SP_API int sp_song_load_memory(sp_song* song, const void* data, size_t size, const sp_load_options* options);
/* The same from a file (at most 64 MiB). */
SP_API int sp_song_load_file(sp_song* song, const char* path, const sp_load_options* options); /* [song lock] */

/* The message of the latest failed call on this song ("" if none); valid until
 * the next call on the song. */
SP_API const char* sp_song_error(sp_song* song); /* [song lock] */

/* ---------------------------------------------------------------- rendering */

/* Renders the next `frames` frames (>= 0) of the master as interleaved
 * left/right floats (2 * frames values): the buffers before any conversion.
 * Returns `frames`, or a negative status with nothing written. A song renders
 * at most 2147483647 frames from its start. */
SP_API int64_t sp_song_render_float(sp_song* song, float* interleaved, int64_t frames); /* [song lock] */
/* The same as 16-bit samples, rounded to nearest and clamped as the player and
 * `synthplay render` write them. */
SP_API int64_t sp_song_render_s16(sp_song* song, int16_t* interleaved, int64_t frames); /* [song lock] */

/* Since 1.1. The same frames as sp_song_render_float, the master into
 * `master` (2 * frames floats, or NULL for none) and, for each channel c <
 * `count` whose channels[c] is not NULL, that channel's own output into
 * channels[c] (2 * frames floats): its pair after its chain and gain, as its
 * routes take it (silence while it is muted). `count` is at most the channel
 * count. Stems of a song, or one instrument alone, come from here. The
 * library renders one block per engine call while channels are asked for,
 * which is slower on several threads than the master alone. */
SP_API int64_t sp_song_render_channels_float(sp_song* song, float* master, float* const* channels, int count,
                                             int64_t frames); /* [song lock] */

/* Since 1.1. Stops the render or seek under way on the song, or the next one,
 * within one device's work: that call returns SP_ERROR_CANCELLED, with what
 * it wrote incomplete, and the song is left empty (every later call but a
 * load returns SP_ERROR_NO_SONG). A load clears the request. Takes no lock
 * and is async-signal-safe: a signal handler or another thread may call it
 * while a render runs. Returns SP_OK, or SP_ERROR_ARGUMENT for NULL. */
SP_API int sp_song_cancel(sp_song* song); /* [any thread] */

/* Since 1.1. Converts `count` floats to 16-bit samples as
 * sp_song_render_s16 does (times 32768, rounded to nearest with ties to even,
 * clamped; NaN is 0), for a program that scales or resamples the float
 * samples first. SP_ERROR_ARGUMENT for a NULL pointer with count > 0. */
SP_API int sp_float_to_s16(const float* samples, int16_t* converted, size_t count); /* [any thread] */

/* Frames rendered since the start (what the render calls returned). */
SP_API int64_t sp_song_position(sp_song* song); /* [song lock] */
/* The frame of the song's last note event or automation point. */
SP_API int64_t sp_song_length(sp_song* song); /* [song lock] */
/* Moves to `frame` (0 .. 2147483647): renders silently from the start, or from
 * the position when `frame` lies ahead, as `synthplay render --start` does.
 * Going back builds the song anew, or starts from a copy of it as loaded that
 * an earlier seek kept on its way (one every 10 s, 64 MB at most): live
 * parameter changes and waiting live notes are dropped; mutes stay. */
SP_API int sp_song_seek(sp_song* song, int64_t frame); /* [song lock] */

/* ----------------------------------------------------------------- metadata */

/* Frames per second. */
SP_API int sp_song_rate(sp_song* song); /* [song lock] */
/* Since 1.1. Beats per minute, as the song file states it. */
SP_API int sp_song_tempo(sp_song* song); /* [song lock] */
/* Since 1.1. The block length (see Time above), and setting another one
 * (1 .. the rate) before the song renders: after a load or a seek to frame 0,
 * SP_ERROR_ARGUMENT otherwise. For a program that learns the rate from the
 * song before it chooses its blocks. */
SP_API int sp_song_block_frames(sp_song* song);                 /* [song lock] */
SP_API int sp_song_set_block_frames(sp_song* song, int frames); /* [song lock] */
/* The title (the names chunk's, a text's `title` line), "" without one; valid
 * until the next load. */
SP_API const char* sp_song_title(sp_song* song); /* [song lock] */
/* Channels; the last is the master. */
SP_API int sp_song_channel_count(sp_song* song); /* [song lock] */
/* A channel's name, "" without one; valid until the next load. */
SP_API const char* sp_song_channel_name(sp_song* song, int channel); /* [song lock] */
/* Devices in a channel's chain, and each one's type name ("FmSynth",
 * "AnalogSynth", "Sampler", "Distortion", "Equalizer", "Crusher"; a static string). */
SP_API int sp_song_device_count(sp_song* song, int channel); /* [song lock] */
SP_API const char* sp_song_device_type(sp_song* song, int channel, int device); /* [song lock] */
/* Since 1.1. A device's label (a text's `device TYPE as LABEL`), "" without
 * one; valid until the next load. */
SP_API const char* sp_song_device_label(sp_song* song, int channel, int device); /* [song lock] */

/* Since 1.1. What the song data says of a channel: its output gain, its note
 * events and its automation lanes. */
SP_API int sp_song_channel_gain(sp_song* song, int channel, float* gain); /* [song lock] */
SP_API int sp_song_event_count(sp_song* song, int channel);               /* [song lock] */
SP_API int sp_song_lane_count(sp_song* song, int channel);                /* [song lock] */
/* Since 1.1. The routes that mix earlier channels into a channel: their
 * count, and one route's source channel, the first buffer of the pair it
 * adds into (0 the main pair, 1 or 2) and its gain. Any of the three
 * pointers may be NULL. */
SP_API int sp_song_route_count(sp_song* song, int channel); /* [song lock] */
SP_API int sp_song_route(sp_song* song, int channel, int index, int* source, int* buffer,
                         float* gain); /* [song lock] */

/* ------------------------------------------------------------- live control */

/* A device's parameters: their count, the name of one as the song text writes
 * it (a static string), and the index of a name. */
SP_API int sp_song_param_count(sp_song* song, int channel, int device); /* [song lock] */
SP_API const char* sp_song_param_name(sp_song* song, int channel, int device, int index); /* [song lock] */
SP_API int sp_song_param_index(sp_song* song, int channel, int device, const char* name); /* [song lock] */
/* A parameter's normalised value (normally 0..1), read and set. A value set
 * holds from the next block rendered on, until the song's automation of that
 * parameter (if any) moves it; it must be finite. */
SP_API int sp_song_param_get(sp_song* song, int channel, int device, int index, float* value); /* [song lock] */
SP_API int sp_song_param_set(sp_song* song, int channel, int device, int index, float value); /* [song lock] */

/* A note on (note and velocity 0..255) or off for every device of a channel,
 * `offset` frames (>= 0) after the position, that is inside the next render
 * call when it is shorter than that call. It sounds exactly as the same event
 * written in the song would, after the song's own events of that frame, with
 * any number of render threads. A frame the library has already rendered
 * ahead (see Time above: render in whole blocks to avoid it) plays at the
 * first frame not yet rendered. Each channel holds 256 waiting notes. */
SP_API int sp_song_note_on(sp_song* song, int channel, int note, int velocity, int64_t offset); /* [song lock] */
SP_API int sp_song_note_off(sp_song* song, int channel, int note, int64_t offset); /* [song lock] */

/* Mutes (non-zero) or unmutes a channel: it renders on, silently. */
SP_API int sp_song_mute(sp_song* song, int channel, int muted); /* [song lock] */
/* 1 muted, 0 not, or a negative status. */
SP_API int sp_song_muted(sp_song* song, int channel); /* [song lock] */
/* Mutes everything but the channel, what feeds it and its way to the master;
 * -1 unmutes every channel. */
SP_API int sp_song_solo(sp_song* song, int channel); /* [song lock] */

/* The peak magnitude of each channel's left/right pair over the latest block
 * rendered (the player's meter figures), for the first `count` channels (at
 * most the channel count). Returns the channels written. 0 before any render. */
SP_API int sp_song_levels(sp_song* song, float* peaks, int count); /* [song lock] */

#ifdef __cplusplus
}
#endif

#endif /* SYNTHPLAY_SYNTHPLAY_H */
