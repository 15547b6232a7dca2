"""GSM 06.10 in the 65-byte WAVE block packing, through the system codec library (libgsm).

The codec is not part of the sound the reference model describes; the model
takes its decoded samples from the same library the engine links, called here
directly through ctypes rather than through the engine's wrapper.
"""

import ctypes
import ctypes.util

BLOCK_BYTES = 65
BLOCK_SAMPLES = 320
FRAME_SAMPLES = 160
GSM_OPT_WAV49 = 4  # from gsm.h

_lib = ctypes.CDLL(ctypes.util.find_library('gsm') or 'libgsm.so.1')
_lib.gsm_create.restype = ctypes.c_void_p
_lib.gsm_destroy.argtypes = [ctypes.c_void_p]
_lib.gsm_option.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_lib.gsm_encode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.POINTER(ctypes.c_ubyte)]
_lib.gsm_decode.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ubyte), ctypes.POINTER(ctypes.c_short)]
_lib.gsm_decode.restype = ctypes.c_int


class _Stream:
    """One codec state in WAVE packing: a block is two frames, the first
    written in 32 bytes plus a half byte, the second in the remaining 32.5."""

    def __init__(self):
        self.state = _lib.gsm_create()
        one = ctypes.c_int(1)
        if _lib.gsm_option(self.state, GSM_OPT_WAV49, ctypes.byref(one)) < 0:
            raise RuntimeError('libgsm lacks the WAVE packing')

    def __del__(self):
        _lib.gsm_destroy(self.state)


def encode(pcm):
    """16-bit samples to whole blocks; the last block is padded with silence."""
    blocks = (len(pcm) + BLOCK_SAMPLES - 1) // BLOCK_SAMPLES
    padded = list(pcm) + [0] * (blocks * BLOCK_SAMPLES - len(pcm))
    out = (ctypes.c_ubyte * (blocks * BLOCK_BYTES))()
    stream = _Stream()
    for b in range(blocks):
        samples = (ctypes.c_short * BLOCK_SAMPLES)(*padded[b * BLOCK_SAMPLES:(b + 1) * BLOCK_SAMPLES])
        base = ctypes.addressof(out) + b * BLOCK_BYTES
        for frame, at in ((0, 0), (1, 32)):
            src = ctypes.cast(ctypes.addressof(samples) + frame * FRAME_SAMPLES * 2, ctypes.POINTER(ctypes.c_short))
            _lib.gsm_encode(stream.state, src, ctypes.cast(base + at, ctypes.POINTER(ctypes.c_ubyte)))
    return bytes(out)


def decode(data):
    """Whole blocks to 16-bit samples, 320 per block, in order."""
    stream = _Stream()
    pcm = []
    for b in range(len(data) // BLOCK_BYTES):
        block = (ctypes.c_ubyte * BLOCK_BYTES)(*data[b * BLOCK_BYTES:(b + 1) * BLOCK_BYTES])
        for at in (0, 33):
            frame = (ctypes.c_short * FRAME_SAMPLES)()
            src = ctypes.cast(ctypes.addressof(block) + at, ctypes.POINTER(ctypes.c_ubyte))
            if _lib.gsm_decode(stream.state, src, frame) < 0:
                raise ValueError('block %d does not decode' % b)
            pcm += list(frame)
    return pcm
