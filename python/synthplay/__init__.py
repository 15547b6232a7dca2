"""synthplay: render and play songs with synthplay's engine, through libsynthplay's C interface.

    import synthplay
    audio = synthplay.render("song.txt", seconds=10)   # frames x 2, float32
    song = synthplay.Song("song.txt"); song.note_on(1, 60); block = song.render(1024)

The library is found through $SYNTHPLAY_LIBRARY, then the system's library
path (libsynthplay.so.1).
"""
import ctypes
import ctypes.util
import math
import os

import numpy as np

__all__ = ["Error", "Song", "render", "library_version"]

_MAJOR = 1


def _load_library():
    path = os.environ.get("SYNTHPLAY_LIBRARY") or ctypes.util.find_library("synthplay") or "libsynthplay.so.%d" % _MAJOR
    return ctypes.CDLL(path)


_lib = _load_library()
_c_song = ctypes.c_void_p


class _Sound(ctypes.Structure):
    _fields_ = [("samples", ctypes.POINTER(ctypes.c_float)), ("frames", ctypes.c_int64), ("channels", ctypes.c_int),
                ("rate", ctypes.c_int32), ("release", ctypes.c_void_p), ("release_context", ctypes.c_void_p),
                ("error", ctypes.c_char_p)]


_Resolver = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(_Sound))


class _LoadOptions(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("render_threads", ctypes.c_int), ("block_frames", ctypes.c_int),
                ("name", ctypes.c_char_p), ("resolve_sample", _Resolver), ("resolver_context", ctypes.c_void_p),
                ("sample_dirs", ctypes.POINTER(ctypes.c_char_p)), ("sample_dir_count", ctypes.c_size_t)]


def _declare(name, result, *arguments):
    function = getattr(_lib, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


_i, _i64, _f = ctypes.c_int, ctypes.c_int64, ctypes.c_float
_declare("sp_version", _i)
_declare("sp_last_error", ctypes.c_char_p)
_declare("sp_load_options_init", None, ctypes.POINTER(_LoadOptions))
_declare("sp_song_new", _c_song)
_declare("sp_song_free", None, _c_song)
_declare("sp_song_load_memory", _i, _c_song, ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_LoadOptions))
_declare("sp_song_load_file", _i, _c_song, ctypes.c_char_p, ctypes.POINTER(_LoadOptions))
_declare("sp_song_error", ctypes.c_char_p, _c_song)
_declare("sp_song_render_float", _i64, _c_song, ctypes.POINTER(_f), _i64)
_declare("sp_song_render_s16", _i64, _c_song, ctypes.POINTER(ctypes.c_int16), _i64)
for _name in ("position", "length"):
    _declare("sp_song_" + _name, _i64, _c_song)
_declare("sp_song_seek", _i, _c_song, _i64)
_declare("sp_song_rate", _i, _c_song)
_declare("sp_song_title", ctypes.c_char_p, _c_song)
_declare("sp_song_channel_count", _i, _c_song)
_declare("sp_song_channel_name", ctypes.c_char_p, _c_song, _i)
_declare("sp_song_device_count", _i, _c_song, _i)
_declare("sp_song_device_type", ctypes.c_char_p, _c_song, _i, _i)
_declare("sp_song_param_count", _i, _c_song, _i, _i)
_declare("sp_song_param_name", ctypes.c_char_p, _c_song, _i, _i, _i)
_declare("sp_song_param_index", _i, _c_song, _i, _i, ctypes.c_char_p)
_declare("sp_song_param_get", _i, _c_song, _i, _i, _i, ctypes.POINTER(_f))
_declare("sp_song_param_set", _i, _c_song, _i, _i, _i, _f)
_declare("sp_song_note_on", _i, _c_song, _i, _i, _i, _i64)
_declare("sp_song_note_off", _i, _c_song, _i, _i, _i64)
_declare("sp_song_mute", _i, _c_song, _i, _i)
_declare("sp_song_muted", _i, _c_song, _i)
_declare("sp_song_solo", _i, _c_song, _i)
_declare("sp_song_levels", _i, _c_song, ctypes.POINTER(_f), _i)
_declare("sp_song_render_channels_float", _i64, _c_song, ctypes.POINTER(_f), ctypes.POINTER(ctypes.POINTER(_f)), _i, _i64)
_declare("sp_song_tempo", _i, _c_song)
_declare("sp_song_block_frames", _i, _c_song)
_declare("sp_song_device_label", ctypes.c_char_p, _c_song, _i, _i)
_declare("sp_song_channel_gain", _i, _c_song, _i, ctypes.POINTER(_f))
for _name in ("event_count", "lane_count", "route_count"):
    _declare("sp_song_" + _name, _i, _c_song, _i)
_declare("sp_song_route", _i, _c_song, _i, _i, ctypes.POINTER(_i), ctypes.POINTER(_i), ctypes.POINTER(_f))


class Error(Exception):
    """A failed call: `status` is the C interface's (negative) code, the message says where and why."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def library_version():
    """(major, minor, patch) of the loaded library."""
    v = _lib.sp_version()
    return v // 10000, v // 100 % 100, v % 100


class Song:
    """A loaded song: a path, song text (str) or song bytes (bytes); the same calls as the C interface."""

    def __init__(self, source, *, threads=0, block_frames=0, name=None, resolve_sample=None, sample_dirs=()):
        self._song = _lib.sp_song_new()
        if not self._song:
            raise Error(-8, _lib.sp_last_error().decode())
        options = _LoadOptions()
        _lib.sp_load_options_init(ctypes.byref(options))
        options.render_threads = threads
        options.block_frames = block_frames
        if name is not None:
            options.name = os.fsencode(name)
        dirs = [os.fsencode(d) for d in sample_dirs]
        options.sample_dirs = (ctypes.c_char_p * max(len(dirs), 1))(*dirs)
        options.sample_dir_count = len(dirs)
        if resolve_sample is not None:
            options.resolve_sample = _Resolver(self._resolver(resolve_sample))
        self._options = options  # the callbacks live as long as the load
        if isinstance(source, (bytes, bytearray)):
            status = _lib.sp_song_load_memory(self._song, bytes(source), len(source), ctypes.byref(options))
        elif isinstance(source, os.PathLike) or (isinstance(source, str) and "\n" not in source and os.path.exists(source)):
            status = _lib.sp_song_load_file(self._song, os.fsencode(source), ctypes.byref(options))
        else:
            text = source.encode()
            status = _lib.sp_song_load_memory(self._song, text, len(text), ctypes.byref(options))
        if status != 0:
            message = _lib.sp_last_error().decode()
            self.close()
            raise Error(status, message)

    @staticmethod
    def _resolver(resolve):
        """Wraps `resolve(name) -> (samples, rate)`: samples as frames, or frames x channels, in -1..1."""
        kept = {}

        def call(context, name, out):
            try:
                samples, rate = resolve(name.decode())
                samples = np.ascontiguousarray(samples, dtype=np.float32)
                if samples.ndim == 1:
                    samples = samples[:, None]
                kept["samples"] = samples  # until the library has copied them
                out.contents.samples = samples.ctypes.data_as(ctypes.POINTER(ctypes.c_float))
                out.contents.frames = samples.shape[0]
                out.contents.channels = samples.shape[1]
                out.contents.rate = int(rate)
                return 0
            except Exception as e:  # noqa: BLE001 - every failure is the resolver's answer
                kept["error"] = str(e).encode()
                out.contents.error = kept["error"]
                return 1

        return call

    def close(self):
        if getattr(self, "_song", None):
            _lib.sp_song_free(self._song)
            self._song = None

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _check(self, result):
        if result < 0:
            raise Error(result, (_lib.sp_song_error(self._song) or b"").decode())
        return result

    def _text(self, value):
        if value is None:
            self._check(-1)
        return value.decode()

    # --- rendering
    def render(self, frames):
        """The next `frames` frames as a (frames, 2) float32 array."""
        out = np.empty((int(frames), 2), dtype=np.float32)
        self._check(_lib.sp_song_render_float(self._song, out.ctypes.data_as(ctypes.POINTER(_f)), int(frames)))
        return out

    def render_s16(self, frames):
        """The next `frames` frames as a (frames, 2) int16 array."""
        out = np.empty((int(frames), 2), dtype=np.int16)
        self._check(_lib.sp_song_render_s16(self._song, out.ctypes.data_as(ctypes.POINTER(ctypes.c_int16)), int(frames)))
        return out

    def render_channels(self, frames):
        """The next `frames` frames: the master and a list of every channel's own output, each (frames, 2) float32."""
        master = np.empty((int(frames), 2), dtype=np.float32)
        count = self._check(_lib.sp_song_channel_count(self._song))
        outputs = [np.empty((int(frames), 2), dtype=np.float32) for _ in range(count)]
        pointers = (ctypes.POINTER(_f) * max(count, 1))(*[o.ctypes.data_as(ctypes.POINTER(_f)) for o in outputs])
        self._check(_lib.sp_song_render_channels_float(self._song, master.ctypes.data_as(ctypes.POINTER(_f)), pointers,
                                                       count, int(frames)))
        return master, outputs

    @property
    def position(self):
        return self._check(_lib.sp_song_position(self._song))

    @property
    def length(self):
        """The frame of the last event or automation point."""
        return self._check(_lib.sp_song_length(self._song))

    def seek(self, frame):
        self._check(_lib.sp_song_seek(self._song, int(frame)))

    # --- metadata
    @property
    def rate(self):
        return self._check(_lib.sp_song_rate(self._song))

    @property
    def title(self):
        return self._text(_lib.sp_song_title(self._song))

    @property
    def channels(self):
        """The channels' names ("" where unnamed); the last is the master."""
        count = self._check(_lib.sp_song_channel_count(self._song))
        return [self._text(_lib.sp_song_channel_name(self._song, c)) for c in range(count)]

    @property
    def tempo(self):
        return self._check(_lib.sp_song_tempo(self._song))

    @property
    def block_frames(self):
        return self._check(_lib.sp_song_block_frames(self._song))

    def channel_info(self, channel):
        """A channel's gain, event and lane counts and routes as (source, buffer, gain)."""
        gain = _f()
        self._check(_lib.sp_song_channel_gain(self._song, channel, ctypes.byref(gain)))
        routes = []
        for r in range(self._check(_lib.sp_song_route_count(self._song, channel))):
            source, buffer, route_gain = _i(), _i(), _f()
            self._check(_lib.sp_song_route(self._song, channel, r, ctypes.byref(source), ctypes.byref(buffer),
                                           ctypes.byref(route_gain)))
            routes.append((source.value, buffer.value, route_gain.value))
        return {"gain": gain.value, "events": self._check(_lib.sp_song_event_count(self._song, channel)),
                "lanes": self._check(_lib.sp_song_lane_count(self._song, channel)), "routes": routes}

    def labels(self, channel):
        """The labels of a channel's devices ("" where unlabelled)."""
        count = self._check(_lib.sp_song_device_count(self._song, channel))
        return [self._text(_lib.sp_song_device_label(self._song, channel, d)) for d in range(count)]

    def devices(self, channel):
        """The type names of a channel's device chain."""
        count = self._check(_lib.sp_song_device_count(self._song, channel))
        return [self._text(_lib.sp_song_device_type(self._song, channel, d)) for d in range(count)]

    # --- live control
    def params(self, channel, device):
        """The names of a device's parameters, by index."""
        count = self._check(_lib.sp_song_param_count(self._song, channel, device))
        return [self._text(_lib.sp_song_param_name(self._song, channel, device, i)) for i in range(count)]

    def _index(self, channel, device, param):
        if isinstance(param, str):
            return self._check(_lib.sp_song_param_index(self._song, channel, device, param.encode()))
        return int(param)

    def get_param(self, channel, device, param):
        value = _f()
        self._check(_lib.sp_song_param_get(self._song, channel, device, self._index(channel, device, param), ctypes.byref(value)))
        return value.value

    def set_param(self, channel, device, param, value):
        self._check(_lib.sp_song_param_set(self._song, channel, device, self._index(channel, device, param), float(value)))

    def note_on(self, channel, note, velocity=127, offset=0):
        self._check(_lib.sp_song_note_on(self._song, channel, note, velocity, int(offset)))

    def note_off(self, channel, note, offset=0):
        self._check(_lib.sp_song_note_off(self._song, channel, note, int(offset)))

    def mute(self, channel, muted=True):
        self._check(_lib.sp_song_mute(self._song, channel, 1 if muted else 0))

    def muted(self, channel):
        return self._check(_lib.sp_song_muted(self._song, channel)) == 1

    def solo(self, channel=None):
        """Solo a channel; None: every channel on again."""
        self._check(_lib.sp_song_solo(self._song, -1 if channel is None else channel))

    def levels(self):
        """Each channel's peak over the latest block."""
        peaks = np.zeros(len(self.channels), dtype=np.float32)
        self._check(_lib.sp_song_levels(self._song, peaks.ctypes.data_as(ctypes.POINTER(_f)), len(peaks)))
        return peaks


def render(path_or_text, seconds=None, **load_options):
    """The song rendered from its start as a (frames, 2) float32 array: `seconds` long, or up to
    its last event plus 3 s as `synthplay render` does."""
    with Song(path_or_text, **load_options) as song:
        frames = math.floor(seconds * song.rate + 0.5) if seconds is not None else song.length + 3 * song.rate
        return song.render(frames)
