#!/usr/bin/env python3
"""Prints the expected values of the golden render tests, computed by the reference model.

    python3 tools/golden/make_golden.py

The songs, the block pattern and the analog voice settings below are the ones
tests/golden_render_test.cpp and tests/analog_synth_test.cpp build in C++; the
printed tables are pasted into those tests. Each song's encoded bytes are
digested too, so a test whose C++ song drifts from the one rendered here fails
on that digest first. Needs Python 3 and the system GSM 06.10 library.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import gsm_library  # noqa: E402
from reference_model import (ANALOG_SYNTH, CRUSHER, DISTORTION, EQUALIZER, FM_SYNTH, SAMPLER,  # noqa: E402
                             AnalogSynth, Engine, Song, f32, float_bits)

NOTE_ON, NOTE_OFF = 0, 1

# Frames per renderOutput call: single frames, odd sizes, a full 1024.
BLOCK_PATTERN = [441, 1, 17, 250, 1000, 2, 333, 1024, 7, 999, 128, 301]
# Frames whose exact master samples the tests print on failure.
SPOT_FRAMES = [0, 441, 459, 1709, 2100, 3067, 3068, 4502]


# ---------------------------------------------------------------------------
# Song data


def fnv1a64(data, h=0xcbf29ce484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def float_block(values):
    return struct.pack('<%df' % len(values), *values)


def sampler_recording():
    """1000 samples: a decaying triangle with a little integer noise."""
    n = 1000
    pcm = []
    for i in range(n):
        amp = 24000 * (n - i) // n
        ph = (i * 29) % 256
        tri = ph if ph < 128 else 255 - ph
        pcm.append(amp * tri * 2 // 127 - amp + ((i * 7919) % 97) * 40 - 1940)
    return pcm


def sampler_block(pcm, rate):
    compressed = gsm_library.encode(pcm)
    fmt = struct.pack('<HHIIHHHH', 0x31, 1, rate, rate * 65 // 320, 65, 0, 2, 320)
    body = struct.pack('<ii', len(compressed), 2 * len(pcm)) + fmt + compressed
    return body + struct.pack('<i', len(body) + 4)


def encode_song(song):
    out = struct.pack('<iii', 120, song['rate'], len(song['channels']))
    for c in song['channels']:
        out += struct.pack('<fi', c['gain'], len(c['routes']))
        for route in c['routes']:
            out += struct.pack('<iif', *route)
        out += struct.pack('<i', len(c['devices']))
        for kind, block in c['devices']:
            out += struct.pack('<Bi', kind, len(block)) + block
        out += struct.pack('<i', len(c['events']))
        for event in c['events']:
            out += struct.pack('<iBBB', *event)
        out += struct.pack('<i', len(c['lanes']))
        for device, parameter, points in c['lanes']:
            out += struct.pack('<iii', device, parameter, len(points))
            for t, v in points:
                out += struct.pack('<if', t, v)
    return out


def F(*values):
    return [f32(v) for v in values]


def lane(device, parameter, *points):
    return (device, parameter, [(t, f32(v)) for t, v in points])


def channel(gain, routes, devices, events, lanes):
    return dict(gain=f32(gain), routes=[(s, t, f32(g)) for s, t, g in routes],
                devices=[(kind, float_block(F(*v)) if isinstance(v, (list, tuple)) else v) for kind, v in devices],
                events=events, lanes=lanes)


SYNTH_MIX = dict(rate=44100, channels=[
    # FM: every operator term, unison from automation (0.1 rounds to 2 extra voices), depth sweep.
    channel(0.85, [], [
        (FM_SYNTH, [0.5, 0.04, 0.75, 0.4, 0.5, 0.02, 0.05, 0.6, 0.03,
                    0.25, 0.1, 0.45, 0.3, 0.01, 0.06, 0.7, 0.04, 0.9,
                    0.1, 0.15, 0.8, 0.5, 0.4, 0.05]),
        (DISTORTION, [0.35, 0.5, 0.6, 0.8, 0.0]),
        (EQUALIZER, [0.05, 0.3, 0.2, 0.7, 0.6, 0.35, 0.5, 0.5, 0.6, 0.3, 0.8, 0.9, 0.45]),
    ], [(0, NOTE_ON, 60, 127), (459, NOTE_ON, 67, 100), (900, NOTE_OFF, 60, 0), (1200, NOTE_OFF, 67, 0),
        (1800, NOTE_ON, 64, 127), (2500, 2, 50, 0), (3068, NOTE_OFF, 64, 0), (3067, NOTE_ON, 71, 126),
        (3600, NOTE_OFF, 71, 0), (3600, NOTE_ON, 71, 127), (4300, NOTE_OFF, 71, 0)],
        [lane(0, 18, (0, 0.0), (1700, 0.0), (1700, 0.1)), lane(0, 4, (0, 0.2), (4000, 0.9))]),
    # Analog: saw, pulse and blend with tuning offsets, noise, all four filter
    # modes from automation, cutoff sweep plus envelope sweep, resonance.
    channel(1.2, [], [
        (ANALOG_SYNTH, [0.0, 0.5, 0.8, 0.0, 0.0, 1.0, 0.3, 0.6, 0.5, 0.07, 0.6, 0.45, 0.5, 0.3, -0.05,
                        0.3, 0.0, 0.35, 0.7, 0.8, 0.02, 0.1, 0.6, 0.06, 0.03, 0.08, 0.2, 0.05, 0.6,
                        0.07, 0.2, 0.3, 0.3, 0.25, -0.02]),
        (DISTORTION, [0.1, 0.6, 0.0, 0.9, 0.5]),
        (CRUSHER, [0.55, 0.3, 0.8]),
    ], [(0, NOTE_ON, 48, 127), (709, NOTE_ON, 55, 127), (1500, NOTE_OFF, 48, 0), (2044, NOTE_ON, 52, 127),
        (2800, NOTE_OFF, 55, 0), (3075, NOTE_OFF, 52, 0), (3100, NOTE_ON, 60, 127), (4000, NOTE_OFF, 60, 0)],
        [lane(0, 16, (0, 0.0), (1000, 0.0), (1000, 0.34), (2000, 0.34), (2000, 0.5), (3000, 0.5), (3000, 1.0)),
         lane(0, 17, (0, 0.2), (4500, 0.6))]),
    # Master: routes into both pairs and across sides, distortion shape from
    # automation (0.25 ties to 0, 0.75 to 2, then 0.5), equalizer band 3 switched on.
    channel(0.45, [(0, 0, 0.8), (1, 0, 1.1), (0, 1, 0.25), (1, 2, 0.5)], [
        (DISTORTION, [0.25, 0.9, 0.5, 0.6, 0.0]),
        (EQUALIZER, [0.02, 0.5, 0.25, 0.62, 0.5, 0.4, 0.45, 0.55, 0.7, 0.5, 0.5, 0.95, 0.5]),
    ], [], [lane(0, 4, (0, 0.25), (1500, 0.25), (1500, 0.75), (3000, 0.75), (3000, 0.5)),
            lane(1, 9, (0, 0.5), (2000, 0.5), (2000, 0.8)), lane(1, 11, (0, 0.95), (4500, 0.5))]),
])

SAMPLES_AND_NOISE = dict(rate=48000, channels=[
    # Noise alone through the high-pass (0.5 truncates to mode 1 from the block),
    # swept down into the cutoff clamp at 0 Hz.
    channel(0.7, [], [
        (ANALOG_SYNTH, [0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0,
                        0.8, 0.5, 0.5, 0.3, 0.2, 0.0, 0.04, 0.3, 0.05, 0.01, 0.05, 0.5, 0.05, 0.7,
                        0.0, 0.0, 0.5, 0.0, 0.0, 0.0]),
        (EQUALIZER, [0.1, 0.5, 0.3, 0.8, 0.5, 0.4, 0.5, 0.5, 0.6, 0.5, 0.5, 1.0, 0.5]),
    ], [(0, NOTE_ON, 40, 127), (200, NOTE_OFF, 40, 0), (1000, NOTE_ON, 40, 127), (1100, NOTE_OFF, 40, 0),
        (2044, NOTE_ON, 40, 127), (2300, NOTE_OFF, 40, 0), (3500, NOTE_ON, 40, 127), (3700, NOTE_OFF, 40, 0)],
        []),
    # FM: non-integer modulator ratio, carrier ratio 2 from the fine offset,
    # four unison voices, a note-on listed one frame before the note-off it
    # follows (across a block boundary), vibrato and pitch bend from automation.
    channel(0.9999999, [], [
        (FM_SYNTH, [1.0, 0.2, 0.2, 0.9, 0.35, 0.0, 0.1, 0.2, 0.1,
                    0.0, 0.0, 1.0, 0.0, 0.015, 0.1, 0.5, 0.05, 0.7,
                    0.2, 0.1, 1.0, 0.8, 0.0, 0.0]),
        (CRUSHER, [0.37, 0.0, 0.5]),
        (EQUALIZER, [0.03, 0.5, 0.3, 0.3, 0.7, 0.4, 0.5, 0.5, 0.6, 0.5, 0.5, 0.9, 0.5]),
    ], [(0, NOTE_ON, 57, 127), (1709, NOTE_OFF, 57, 0), (1708, NOTE_ON, 62, 127), (2500, NOTE_OFF, 62, 0),
        (2600, NOTE_ON, 64, 127), (4200, NOTE_OFF, 64, 0)],
        [lane(0, 22, (0, 0.0), (4000, 0.6)), lane(0, 23, (0, 0.0), (2000, 0.0), (2000, 0.25)),
         lane(2, 3, (0, 0.3), (1000, 0.3), (1000, 0.5), (2500, 0.5), (2500, 0.8))]),
    # Sampler: overlapping copies, a note-off that changes nothing, a copy cut by the song's end.
    channel(1.0, [], [
        (SAMPLER, sampler_block(sampler_recording(), 44100)),
        (DISTORTION, [0.6, 0.5, 0.0, 0.5, 1.0]),
    ], [(100, NOTE_ON, 60, 127), (600, NOTE_ON, 62, 90), (700, NOTE_OFF, 60, 0), (3068, NOTE_ON, 30, 127),
        (4400, NOTE_ON, 30, 127)],
        []),
    # Master: a crusher whose rate rises to a freeze, an equalizer left at its
    # constructor values (empty block).
    channel(0.75, [(0, 0, 1.0), (1, 0, 0.9), (2, 0, 1.3), (2, 1, 0.2)], [
        (CRUSHER, [0.1, 0.1, 0.9]),
        (EQUALIZER, b''),
    ], [], [lane(0, 1, (0, 0.1), (3500, 0.1), (4200, 1.0))]),
])

SONGS = [('SynthMix', SYNTH_MIX), ('SamplesAndNoise', SAMPLES_AND_NOISE)]


# ---------------------------------------------------------------------------
# Rendering and printing


def render_song(song_desc):
    song = Song(song_desc, decode_gsm=gsm_library.decode)
    block_digests, pcm_bytes, left_all, right_all = [], b'', [], []
    for frames in BLOCK_PATTERN:
        left, right, pcm = song.render_output(frames)
        raw = struct.pack('<%df' % frames, *left) + struct.pack('<%df' % frames, *right)
        block_digests.append(fnv1a64(raw))
        pcm_bytes += struct.pack('<%dh' % len(pcm), *pcm)
        left_all += left
        right_all += right
    return block_digests, pcm_bytes, left_all, right_all


def hex64(v):
    return '0x%016x' % v


def print_song(name, desc):
    block_digests, pcm_bytes, left, right = render_song(desc)
    clipped = sum(1 for (v,) in struct.iter_unpack('<h', pcm_bytes) if v in (32767, -32768))
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    print('// %s: %d frames, peak %.4f, %d clipped 16-bit samples' % (name, len(left), peak, clipped))
    print('constexpr std::uint64_t k%sSongDigest = %s;' % (name, hex64(fnv1a64(encode_song(desc)))))
    print('constexpr std::uint64_t k%sBlockDigests[] = {' % name)
    for i in range(0, len(block_digests), 4):
        print('    ' + ', '.join(hex64(d) for d in block_digests[i:i + 4]) + ',')
    print('};')
    print('constexpr std::uint64_t k%sPcmDigest = %s;' % (name, hex64(fnv1a64(pcm_bytes))))
    print('constexpr SpotSample k%sSpots[] = {' % name)
    for f in SPOT_FRAMES:
        print('    {%d, 0x%08x, 0x%08x},  // %.9g, %.9g'
              % (f, float_bits(left[f]), float_bits(right[f]), left[f], right[f]))
    print('};')
    print()


# The analog voice golden test: voice 1 of a fresh synth (start phases drawn
# from state 1: 37, -30 and -48 times 1/255, so two oscillators start at a
# negative phase), playing one note with every per-frame term active.
ANALOG_VOICE_PARAMS = [
    (0, 0.0), (2, 0.9), (3, 0.08), (4, 0.3),        # osc 1: sawtooth, +1.3 semitones
    (5, 1.0), (6, 0.3), (7, 0.7), (8, 0.5),          # osc 2: pulse, width 0.3, +12
    (10, 0.4), (11, 0.8), (12, 0.6), (14, -0.2),     # osc 3: blend, width 0.8, -0.2
    (15, 0.5),                                       # noise
    (16, 0.7),                                       # band-pass (2.1 truncates to 2)
    (17, 0.3), (18, 0.6), (19, 0.85),                # cutoff 1818 Hz, resonance, upward sweep
    (20, 0.0), (21, 0.01), (22, 0.4),                # amp: 1 ms attack, 1.5 ms decay
    (24, 0.0), (25, 0.012), (26, 0.3),               # filter: 1 ms attack, 1.72 ms decay
    (28, 0.8),                                       # volume
    (32, 0.9), (33, 0.35), (34, 0.03),               # vibrato 63.7 rad/s, 0.35 semitones; bend +0.72
]
ANALOG_VOICE_NOTE = (57, 0.3, 0.35)  # note, detune, pan
ANALOG_VOICE_CALLS = [(40, []), (24, [(33, 0.6), (17, 0.45)])]  # frames, automation before the call


def print_analog_voice():
    engine = Engine()
    engine.sample_rate = 44100.0
    synth = AnalogSynth(engine)
    for index, x in ANALOG_VOICE_PARAMS:
        synth.set_param(index, f32(x), False)
    engine.random_state = 1
    voice = synth.voices[1]
    note, detune, pan = ANALOG_VOICE_NOTE
    voice.note_on(note, 100, f32(detune), f32(pan))
    total = sum(frames for frames, _ in ANALOG_VOICE_CALLS)
    bufs = [[0.0] * total, [0.0] * total]
    pos = 0
    for frames, changes in ANALOG_VOICE_CALLS:
        for index, x in changes:
            synth.set_param(index, f32(x), True)
        voice.render(bufs, pos, frames)
        pos += frames
    print('// AnalogSynthTest.GoldenVoice: left and right bits of %d frames' % total)
    print('constexpr std::uint32_t kExpectedBits[][2] = {')
    for i in range(0, total, 4):
        print('    ' + ' '.join('{0x%08x, 0x%08x},' % (float_bits(bufs[0][f]), float_bits(bufs[1][f]))
                                for f in range(i, min(i + 4, total))))
    print('};')


if __name__ == '__main__':
    print('struct SpotSample { int frame; std::uint32_t left, right; };')
    print()
    for song_name, song_desc in SONGS:
        print_song(song_name, song_desc)
    print_analog_voice()
