#!/usr/bin/env python3
"""Writes data/song.txt, the song synthplay carries: "Amber Static".

A piece in A minor at 102 beats per minute, 90 bars of 4/4 (about 212 s):

    bars  1-8   intro       drone, plucked arpeggio opening up, cymbal swells
    bars  9-16  build-up    the bass and hats come in, kick from bar 13, riser
    bars 17-32  main A      full groove, bright pad; the lead enters at bar 25
    bars 33-48  main B      second progression: warm pad, FM riff, bells, growls
    bars 49-60  breakdown   drums out; drone, pad, bells and arpeggio; a
                            four-bar build over the dominant from bar 57
    bars 61-76  return      everything: lead twice, riff, growls, open hats
    bars 77-84  outro       the groove thins out under the bells
    bars 85-90  ending      F, G, then a held A minor that the master bus
                            crushes to a standstill over the last four bars

Run it from anywhere; it writes the text next to itself in ../data/song.txt
and checks the facts the song must keep (channel gains, device chains, event
and lane counts, the last event at bar 91). Python 3 standard library only,
and deterministic: the same script always writes the same text.
"""

from decimal import Decimal
from fractions import Fraction as Fr
import math
import os
import sys

TEMPO = 102
RATE = 44100
BEATS_PER_BAR = 4
SONG_END = Fr(360)  # bar 91, beat 1: the last event

# ---------------------------------------------------------------------------
# Pitch and time

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
PITCH_CLASS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}


def n(name):
    """Note number of a name such as 'A4' (69), 'F#3' or 'Bb2'."""
    pc = PITCH_CLASS[name[0]]
    rest = name[1:]
    if rest[0] == "#":
        pc, rest = pc + 1, rest[1:]
    elif rest[0] == "b":
        pc, rest = pc - 1, rest[1:]
    return pc + 12 * (int(rest) + 1)


def note_name(number):
    return NOTE_NAMES[number % 12] + str(number // 12 - 1)


def at(bar, beat=1, extra=0):
    """Beats from the start of the song for a bar:beat position (both from 1)."""
    return Fr((bar - 1) * BEATS_PER_BAR + (beat - 1)) + Fr(extra)


def frame(beats):
    return math.floor(beats * RATE * 60 / TEMPO)


def pos_text(beats):
    bar = beats // BEATS_PER_BAR
    within = beats - bar * BEATS_PER_BAR
    beat = math.floor(within)
    frac = within - beat
    text = "%d:%d" % (bar + 1, beat + 1)
    if frac:
        text += "+%d/%d" % (frac.numerator, frac.denominator)
    return text


def len_text(beats):
    whole = math.floor(beats)
    frac = beats - whole
    if not frac:
        return str(whole)
    part = "%d/%d" % (frac.numerator, frac.denominator)
    return part if whole == 0 else "%d+%s" % (whole, part)


# ---------------------------------------------------------------------------
# Normalised parameter values from musical units (the devices' own mappings)


def hz(f):
    """Cutoff and equalizer frequencies: 20 + 19980 x^2 Hz."""
    return math.sqrt((f - 20.0) / 19980.0)


def ms(t):
    """Envelope times: x^2 * 5000 + 1 ms."""
    return math.sqrt((t - 1.0) / 5000.0)


def db(gain):
    """Equalizer band gain: -24 dB at 0, 0 dB at 0.5, +24 dB at 1."""
    return (gain / 24.0 + 1.0) / 2.0


def q(value):
    """Equalizer Q: 0.33 at 0, 1 at 0.5, 12 at 1, two straight pieces."""
    return (value - 0.33) / 1.34 if value < 1.0 else 0.5 + (value - 1.0) / 22.0


def semitones(count):
    """Analog oscillator coarse tuning: floor(x * 24.99) whole semitones."""
    return (count + 0.5) / 24.99


def ratio(whole):
    """FM operator coarse value for a whole frequency ratio 1..33."""
    return (whole - 0.5) / 32.99


def fine(offset):
    """FM operator fine value adding `offset` (-1..1) to the ratio: the cube of 2 fine - 1."""
    root = math.copysign(abs(offset) ** (1.0 / 3.0), offset)
    return 0.5 + root / 2.0


def vibrato(rate_hz):
    """Common vibrato rate: (x^2 + 0.1) * 70 radians per second."""
    return math.sqrt(2.0 * math.pi * rate_hz / 70.0 - 0.1)


def unison(voices):
    """Common unison count 1 + int(15 x), safe under truncation and rounding."""
    return (voices - 1 + 0.25) / 15.0


FILTER_MODE = {"lowpass": 0.0, "highpass": 0.34, "bandpass": 0.67, "notch": 1.0}

# ---------------------------------------------------------------------------
# Song model


class Device:
    def __init__(self, kind, comment="", sample=None, **params):
        self.kind = kind
        self.comment = comment
        self.sample = sample
        self.params = params  # name -> (value, comment) or value


class Lane:
    def __init__(self, device, param, comment=""):
        self.device = device
        self.param = param
        self.comment = comment
        self.points = []  # (beats, value, comment)

    def point(self, beats, value, comment=""):
        self.points.append((Fr(beats), value, comment))
        return self


class Channel:
    def __init__(self, name, gain, comment):
        self.name = name
        self.gain = gain
        self.comment = comment
        self.routes = []
        self.devices = []
        self.sections = []  # (comment, [(start, note, length)])
        self.lanes = []

    def device(self, *args, **kwargs):
        self.devices.append(Device(*args, **kwargs))

    def section(self, comment, notes):
        self.sections.append((comment, sorted(notes, key=lambda e: (e[0], e[1]))))

    def lane(self, device, param, comment=""):
        lane = Lane(device, param, comment)
        self.lanes.append(lane)
        return lane

    def notes(self):
        return [e for _, notes in self.sections for e in notes]


# ---------------------------------------------------------------------------
# Harmony

# Pad voicings around middle C.
CHORD = {
    "Am": (n("A3"), n("C4"), n("E4")),
    "F": (n("A3"), n("C4"), n("F4")),
    "C": (n("G3"), n("C4"), n("E4")),
    "G": (n("G3"), n("B3"), n("D4")),
    "Em": (n("G3"), n("B3"), n("E4")),
    "Dm": (n("A3"), n("D4"), n("F4")),
    "E": (n("G#3"), n("B3"), n("E4")),
}
# Each chord's root in the sub-bass octave.
ROOT = {"Am": n("A1"), "F": n("F1"), "C": n("C2"), "G": n("G1"), "Em": n("E1"), "Dm": n("D2"), "E": n("E1")}
# Chord tones from the root upward (root, third, fifth), for arpeggios and riffs.
TRIAD = {
    "Am": (n("A4"), n("C5"), n("E5")),
    "F": (n("F4"), n("A4"), n("C5")),
    "C": (n("C5"), n("E5"), n("G5")),
    "G": (n("G4"), n("B4"), n("D5")),
    "Em": (n("E4"), n("G4"), n("B4")),
    "Dm": (n("D5"), n("F5"), n("A5")),
    "E": (n("E4"), n("G#4"), n("B4")),
}

PROGRESSION_A = ["Am", "F", "C", "G"]
PROGRESSION_B = ["F", "G", "Em", "Am"]
BREAKDOWN = ["Dm", "F", "C", "G", "Dm", "F", "C", "G", "F", "G", "E", "E"]


def chord_of(bar):
    """The chord of a bar: one chord a bar through the whole form."""
    if bar <= 32:
        return PROGRESSION_A[(bar - 1) % 4]
    if bar <= 48:
        return PROGRESSION_B[(bar - 33) % 4]
    if bar <= 60:
        return BREAKDOWN[bar - 49]
    if bar <= 84:
        return PROGRESSION_A[(bar - 61) % 4]
    return {85: "F", 86: "G"}.get(bar, "Am")


def chords_for(first_bar, last_bar):
    """(bar, chord) for every bar of a span, both ends included."""
    return [(bar, chord_of(bar)) for bar in range(first_bar, last_bar + 1)]


# ---------------------------------------------------------------------------
# The parts


def pattern(bar, steps, length, pitch_of):
    """Notes on a sixteenth grid: `steps` lists the sixteenths (0..15) that sound."""
    return [(at(bar) + Fr(s, 4), pitch_of(i, s), length) for i, s in enumerate(steps)]


def drone():
    ch = Channel("drone", 0.6623, "two saws a fifth apart under the intro, breakdown and ending")
    ch.device("AnalogSynth", "slow-swelling fifth, two voices spread left and right",
              osc1Level=1.0, osc2Level=(0.8, "the fifth a little lower"), osc2Coarse=(semitones(7), "+7 semitones"),
              osc2Fine=0.06, cutoff=(hz(900), "900 Hz"), resonance=0.3,
              ampAttack=(ms(2500), "2.5 s"), ampDecay=(ms(1), "1 ms"), ampSustain=1.0, ampRelease=(ms(2200), "2.2 s"),
              volume=0.62, unisonVoices=(unison(2), "2 voices"), unisonDetune=0.1, unisonSpread=0.85,
              vibratoRate=(vibrato(1.2), "1.2 Hz"), vibratoDepth=0.05)
    ch.device("Crusher", "a little aliasing shimmer", rateReduction=0.3, mix=0.3)
    ch.device("Equalizer", "low cut and an automated high cut",
              lowCutFrequency=(hz(55), "55 Hz"), band1Frequency=(hz(250), "250 Hz"), band1Gain=(db(-3), "-3 dB"),
              highCutFrequency=(hz(500), "500 Hz"))
    ch.section("bars 1-16: A under the intro and build-up", [(at(1), n("A2"), Fr(64))])
    ch.section("bars 49-60: D, then E for the build over the dominant",
               [(at(49), n("D3"), Fr(32)), (at(57), n("E2"), Fr(16))])
    ch.section("bars 87-88: the last A, released into the crushed ending", [(at(87), n("A2"), Fr(8))])
    lane = ch.lane(2, "highCutFrequency", "the drone opens up and closes again")
    lane.point(at(1), hz(400), "400 Hz").point(at(9), hz(5000), "5 kHz").point(at(15), hz(3000), "3 kHz")
    lane.point(at(17), hz(400), "400 Hz")
    lane.point(at(49), hz(500), "500 Hz").point(at(57), hz(2500), "2.5 kHz").point(at(61), hz(8000), "8 kHz")
    lane.point(at(87), hz(6000), "6 kHz").point(at(89), hz(600), "600 Hz")
    return ch


def bass():
    ch = Channel("bass", 0.2952, "the rolling sixteenth bass, octave jumps, folded")
    ch.device("AnalogSynth", "saw through a plucked low-pass",
              osc1Level=1.0, cutoff=(hz(260), "260 Hz"), resonance=0.35, filterEnvAmount=(0.6, "up to +4 kHz"),
              ampAttack=(ms(1), "1 ms"), ampDecay=(ms(160), "160 ms"), ampSustain=0.55, ampRelease=(ms(25), "25 ms"),
              filterAttack=(ms(1), "1 ms"), filterDecay=(ms(110), "110 ms"), filterSustain=0.0,
              filterRelease=(ms(40), "40 ms"), volume=0.8)
    ch.device("Crusher", "transparent")
    ch.device("Distortion", "fold-back for grit; the dry part stays at 0.9 of the input",
              drive=0.36, level=0.4, fold=0.71, mix=0.64, shape=0.0)
    ch.device("Equalizer", "low cut, body, and the automated high cut",
              lowCutFrequency=(hz(35), "35 Hz"), band1Frequency=(hz(90), "90 Hz"), band1Gain=(db(3), "+3 dB"),
              highCutFrequency=(hz(300), "300 Hz"))
    ch.device("Equalizer", "take the mud out and tame the top",
              band1Frequency=(hz(350), "350 Hz"), band1Gain=(db(-4), "-4 dB"),
              highCutFrequency=(hz(9000), "9 kHz"))

    def roll(bar, chord, steps, octave_steps):
        root = ROOT[chord] + 12

        def pitch(_, s):
            return root + 12 if s in octave_steps else root
        return pattern(bar, steps, Fr(3, 16), pitch)

    straight = [0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14, 15]  # a skip before every beat
    full = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]
    octaves = {2, 6, 10, 14}
    notes = []
    for bar, chord in chords_for(9, 12):
        notes += roll(bar, chord, [0, 2, 4, 6, 8, 10, 12, 14], {6, 14})
    ch.section("bars 9-12: eighths while the filter opens", notes)
    notes = []
    for bar, chord in chords_for(13, 16):
        notes += roll(bar, chord, straight, octaves)
    ch.section("bars 13-16: the roll starts", notes)
    notes = []
    for bar, chord in chords_for(17, 32):
        notes += roll(bar, chord, full if bar % 4 == 0 else straight, octaves)
    ch.section("bars 17-32: main A", notes)
    notes = []
    for bar, chord in chords_for(33, 48):
        steps = straight if bar < 48 else [0, 2, 3, 4]
        notes += roll(bar, chord, steps, octaves | {15})
    ch.section("bars 33-48: main B, stopping after the first beat of bar 48", notes)
    notes = []
    for bar, chord in chords_for(61, 76):
        notes += roll(bar, chord, full if bar % 4 == 0 else straight, octaves)
    ch.section("bars 61-76: return", notes)
    notes = []
    for bar, chord in chords_for(77, 78):
        notes += roll(bar, chord, [0, 2, 4, 6, 8, 10, 12, 14], {6, 14})
    ch.section("bars 77-78: back to eighths, then out", notes)

    lane = ch.lane(3, "highCutFrequency", "opens in the build-up, breathes at the section ends")
    lane.point(at(9), hz(300), "300 Hz").point(at(17), hz(9000), "9 kHz")
    lane.point(at(47), hz(9000), "9 kHz").point(at(49), hz(700), "700 Hz")
    lane.point(at(61), hz(9000), "9 kHz").point(at(77), hz(9000), "9 kHz").point(at(81), hz(400), "400 Hz")
    return ch


def riff():
    ch = Channel("riff", 0.2547, "FM pluck riff in main B and the end of the return")
    ch.device("FmSynth", "bright pluck: the modulator's brightness falls away in 150 ms",
              modulatorCoarse=(ratio(3), "ratio 3"), modulationDepth=0.42,
              modulatorAttack=(ms(1), "1 ms"), modulatorDecay=(ms(150), "150 ms"), modulatorSustain=0.15,
              modulatorRelease=(ms(80), "80 ms"), carrierCoarse=(ratio(1), "ratio 1"),
              carrierAttack=(ms(2), "2 ms"), carrierDecay=(ms(260), "260 ms"), carrierSustain=0.35,
              carrierRelease=(ms(90), "90 ms"), volume=1.0, unisonSpread=0.65)
    ch.device("Distortion", "the same fold-back as the bass", drive=0.36, level=0.4, fold=0.71, mix=0.64, shape=0.0)
    ch.device("Equalizer", "lift the level, thin the lows",
              lowCutFrequency=(hz(200), "200 Hz"), band1Frequency=(hz(1500), "1.5 kHz"),
              band1Gain=(db(15), "+15 dB"), band1Q=(q(0.4), "Q 0.4"))
    ch.device("Equalizer", "automated high cut",
              band1Frequency=(hz(3500), "3.5 kHz"), band1Gain=(db(-4), "-4 dB"),
              highCutFrequency=(hz(7000), "7 kHz"))

    rhythm = [0, 3, 6, 8, 11, 14]  # 3+3+2, 3+3+2 sixteenths
    shapes = [(0, 1, 2, 0, 1, 3), (0, 1, 2, 1, 2, 3), (0, 2, 1, 0, 2, 3), (2, 1, 0, 1, 2, 3)]

    def bar_notes(bar, chord, variant):
        tones = TRIAD[chord] + (TRIAD[chord][0] + 12,)
        order = shapes[variant % 4]
        return pattern(bar, rhythm, Fr(1, 2), lambda i, _: tones[order[i]])

    notes = []
    for bar, chord in chords_for(33, 48):
        notes += bar_notes(bar, chord, bar - 33)
    ch.section("bars 33-48: main B", notes)
    notes = []
    for bar, chord in chords_for(73, 76):
        notes += bar_notes(bar, chord, bar - 73)
    ch.section("bars 73-76: answering the lead", notes)
    ch.lane(0, "modulationDepth", "brighter as main B goes on").point(at(33), 0.3).point(at(48), 0.5) \
        .point(at(73), 0.5)
    lane = ch.lane(3, "highCutFrequency", "opens over the first phrase")
    lane.point(at(33), hz(1500), "1.5 kHz").point(at(37), hz(7000), "7 kHz")
    return ch


def bright_pad():
    ch = Channel("bright pad", 1.1394, "detuned saw pad of main A and the return, its filter automated")
    ch.device("AnalogSynth", "two detuned saws, slow attack",
              osc1Level=0.9, osc2Level=0.9, osc2Fine=(0.14, "+0.14 semitones"), cutoff=(hz(700), "700 Hz"),
              resonance=0.25, ampAttack=(ms(350), "350 ms"), ampDecay=(ms(900), "900 ms"), ampSustain=0.8,
              ampRelease=(ms(500), "500 ms"), volume=0.36, unisonSpread=0.3)
    ch.device("Distortion", "a touch of clipping, mostly dry", drive=0.2, level=0.8, fold=0.0, mix=0.15, shape=0.5)
    ch.device("Crusher", "transparent")
    ch.device("Equalizer", "low cut", lowCutFrequency=(hz(180), "180 Hz"), band1Frequency=(hz(2500), "2.5 kHz"),
              band1Gain=(db(2), "+2 dB"))
    ch.device("Equalizer", "air", highCutFrequency=(hz(12000), "12 kHz"))
    ch.device("Crusher", "automated bit depth", mix=0.5)
    notes = []
    for bar, chord in chords_for(21, 32):
        notes += [(at(bar), p, Fr(15, 4)) for p in CHORD[chord]]
    ch.section("bars 21-32: main A", notes)
    notes = []
    for bar, chord in chords_for(61, 76):
        notes += [(at(bar), p, Fr(15, 4)) for p in CHORD[chord]]
    ch.section("bars 61-76: return", notes)
    lane = ch.lane(0, "cutoff", "the pad's filter opens through main A and again in the return")
    lane.point(at(21), hz(500), "500 Hz").point(at(33), hz(4500), "4.5 kHz")
    lane.point(at(61), hz(1200), "1.2 kHz").point(at(77), hz(6000), "6 kHz")
    lane = ch.lane(4, "highCutFrequency", "darker while the pad first swells in")
    lane.point(at(21), hz(3000), "3 kHz").point(at(29), hz(12000), "12 kHz")
    lane = ch.lane(5, "bitReduction", "grit builds towards the end of the return")
    lane.point(at(61), 0.0).point(at(69), 0.3).point(at(76), 0.55).point(at(77), 0.0)
    return ch


def risers():
    ch = Channel("risers", 0.6851, "noisy FM risers before the sections and booms on their downbeats")
    ch.device("FmSynth", "self-modulating noise whose pitch the lane bends",
              modulatorCoarse=(ratio(7), "ratio 7"), modulatorFine=(fine(0.37), "+0.37"),
              modulatorFeedback=0.9, modulationDepth=0.8,
              modulatorAttack=(ms(1), "1 ms"), modulatorDecay=(ms(1), "1 ms"), modulatorSustain=1.0,
              modulatorRelease=(ms(400), "400 ms"), carrierCoarse=(ratio(1), "ratio 1"), carrierFeedback=0.3,
              carrierAttack=(ms(1200), "1.2 s"), carrierDecay=(ms(2000), "2 s"), carrierSustain=0.8,
              carrierRelease=(ms(600), "600 ms"), volume=1.0)
    ch.device("Crusher", "rate reduction for a grainy top", rateReduction=0.25, mix=0.6)
    ch.device("Equalizer", "automated high cut",
              lowCutFrequency=(hz(60), "60 Hz"), highCutFrequency=(hz(2000), "2 kHz"))
    ch.device("Distortion", "gentle fold", drive=0.265, level=0.345, fold=0.145, mix=0.695, shape=0.0)
    ch.device("Equalizer", "low cut", lowCutFrequency=(hz(40), "40 Hz"))
    risers = [(7, 8), (15, 8), (31, 8), (47, 8), (57, 16), (75, 8)]
    booms = [17, 33, 49, 61, 87]
    ch.section("risers: two bars (four before the return), released on the next downbeat",
               [(at(bar), n("C4"), Fr(beats)) for bar, beats in risers])
    ch.section("booms on the downbeats", [(at(bar), n("A2"), Fr(2)) for bar in booms])

    bend = ch.lane(0, "pitchBend", "risers climb two octaves, booms fall one")
    depth = ch.lane(0, "modulationDepth", "more noise as a riser climbs")
    top = ch.lane(2, "highCutFrequency", "the riser opens up")
    events = sorted([(at(b), "riser", beats) for b, beats in risers] + [(at(b), "boom", 2) for b in booms])
    for start, kind, beats in events:
        end = start + beats
        if kind == "riser":
            bend.point(start, 0.0).point(end, 1.0, "+24 semitones")
            depth.point(start, 0.5).point(end, 0.95)
            top.point(start, hz(400), "400 Hz").point(end, hz(12000), "12 kHz")
        else:
            bend.point(start, 0.0).point(start + Fr(3, 2), -0.5, "-12 semitones")
            depth.point(start, 0.3).point(start + 2, 0.3)
            top.point(start, hz(3000), "3 kHz").point(start + 2, hz(300), "300 Hz")
    return ch


def sub_bass():
    ch = Channel("sub", 1.5801, "sub bass, one long root per bar, clipped into a round square")
    ch.device("AnalogSynth", "saw, filtered almost to a sine",
              osc1Level=1.0, cutoff=(hz(180), "180 Hz"), resonance=0.1,
              ampAttack=(ms(6), "6 ms"), ampDecay=(ms(1), "1 ms"), ampSustain=1.0, ampRelease=(ms(90), "90 ms"),
              volume=0.43)
    ch.device("Equalizer", "keep only the lows before the clipper",
              lowCutFrequency=(hz(28), "28 Hz"), highCutFrequency=(hz(300), "300 Hz"))
    ch.device("Distortion", "hard clip at 0.355 with gain 1.5", drive=0.155, level=0.355, fold=0.1, mix=1.0,
              shape=0.5)
    ch.device("Equalizer", "round the clipped edges off",
              lowCutFrequency=(hz(28), "28 Hz"), highCutFrequency=(hz(900), "900 Hz"), highCutQ=(q(0.7), "Q 0.7"))
    notes = []
    for bar, chord in chords_for(13, 48):
        notes.append((at(bar), ROOT[chord], Fr(31, 8)))
    ch.section("bars 13-48: build-up to the end of main B", notes)
    ch.section("bars 57-60: F, a bar of rest, then the long dominant",
               [(at(57), ROOT["F"], Fr(31, 8)), (at(59), ROOT["E"], Fr(8))])
    notes = []
    for bar, chord in chords_for(61, 84):
        notes.append((at(bar), ROOT[chord], Fr(31, 8)))
    ch.section("bars 61-84: return and outro", notes)
    ch.section("bars 85-86: F and G before the last chord",
               [(at(85), ROOT["F"], Fr(31, 8)), (at(86), ROOT["G"], Fr(31, 8))])
    return ch


def bells():
    ch = Channel("bells", 1.0756, "FM bells: counter line in main B, the breakdown melody, outro")
    ch.device("FmSynth", "ratio 1 : 3.5, a bright strike that fades into a sine",
              modulatorCoarse=(ratio(4), "ratio 4"), modulatorFine=(fine(-0.5), "-0.5"), modulationDepth=0.4,
              modulatorAttack=(ms(1), "1 ms"), modulatorDecay=(ms(700), "700 ms"), modulatorSustain=0.1,
              modulatorRelease=(ms(500), "500 ms"), carrierCoarse=(ratio(1), "ratio 1"),
              carrierAttack=(ms(1), "1 ms"), carrierDecay=(ms(1400), "1.4 s"), carrierSustain=0.2,
              carrierRelease=(ms(700), "700 ms"), volume=1.0, unisonVoices=(unison(2), "2 voices"),
              unisonDetune=0.06, unisonSpread=0.75)
    ch.device("Equalizer", "low cut", lowCutFrequency=(hz(300), "300 Hz"))
    ch.device("Equalizer", "presence", band1Frequency=(hz(2000), "2 kHz"), band1Gain=(db(6), "+6 dB"),
              band1Q=(q(0.5), "Q 0.5"))
    ch.device("Equalizer", "automated high cut", highCutFrequency=(hz(9000), "9 kHz"))

    counter = {"F": ("C6", "A5", "F5"), "G": ("D6", "B5", "G5"), "Em": ("B5", "G5", "E5"), "Am": ("C6", "A5", "E5")}
    notes = []
    for bar, chord in chords_for(33, 48):
        tones = counter[chord] if (bar - 33) % 8 < 4 else tuple(reversed(counter[chord]))
        notes += [(at(bar) + off, n(t), Fr(1)) for off, t in zip((Fr(0), Fr(3, 2), Fr(3)), tones)]
    ch.section("bars 33-48: counter line, three notes a bar", notes)

    melody = {
        "Dm": [(0, "A5", 1), (1, "F5", "1/2"), ("3/2", "E5", "1/2"), (2, "D5", 1), (3, "F5", 1)],
        "F": [(0, "C6", "3/2"), ("3/2", "A5", "1/2"), (2, "G5", "1/2"), ("5/2", "F5", "1/2"), (3, "A5", 1)],
        "C": [(0, "G5", 1), (1, "E5", "1/2"), ("3/2", "C5", "1/2"), (2, "E5", 1), (3, "G5", 1)],
        "G": [(0, "D6", "3/2"), ("3/2", "B5", "1/2"), (2, "A5", "1/2"), ("5/2", "G5", "1/2"), (3, "D5", 1)],
        "G2": [(0, "B5", "3/2"), ("3/2", "A5", "1/2"), (2, "G5", 1), (3, "F5", "1/2"), ("7/2", "E5", "1/2")],
        "F3": [(0, "A5", 1), (1, "C6", 1), (2, "A5", "1/2"), ("5/2", "F5", "1/2"), (3, "C5", 1)],
        "G3": [(0, "B5", 1), (1, "D6", 1), (2, "B5", "1/2"), ("5/2", "G5", "1/2"), (3, "D5", 1)],
        "E3": [(0, "G#5", 1), (1, "B5", 1), (2, "E6", 1), (3, "B5", "1/2"), ("7/2", "G#5", "1/2")],
        "E4": [(0, "E6", 2), (2, "D6", "1/2"), ("5/2", "B5", "1/2"), (3, "G#5", "1/2"), ("7/2", "E5", "1/2")],
    }
    phrase = ["Dm", "F", "C", "G", "Dm", "F", "C", "G2", "F3", "G3", "E3", "E4"]
    notes = []
    for i, name in enumerate(phrase):
        notes += [(at(49 + i) + Fr(o), n(t), Fr(l)) for o, t, l in melody[name]]
    ch.section("bars 49-60: the breakdown melody", notes)

    outro = {"Am": ("E5", "A5", "C6"), "F": ("F5", "A5", "C6"), "C": ("E5", "G5", "C6"), "G": ("D5", "G5", "B5")}
    notes = []
    for bar, chord in chords_for(77, 84):
        notes += [(at(bar) + off, n(t), Fr(1)) for off, t in zip((Fr(0), Fr(3, 2), Fr(3)), outro[chord])]
    notes += [(at(84) + Fr(7, 2), n("B5"), Fr(1, 2)), (at(85), n("A5"), Fr(2)), (at(86), n("B5"), Fr(2))]
    ch.section("bars 77-86: outro", notes)
    ch.lane(0, "volume", "in the background in main B, in front in the breakdown").point(at(33), 0.7) \
        .point(at(48), 0.7).point(at(49), 1.0).point(at(61), 1.0).point(at(77), 0.8)
    lane = ch.lane(3, "highCutFrequency", "darker in main B, open in the breakdown")
    lane.point(at(33), hz(4000), "4 kHz").point(at(49), hz(12000), "12 kHz")
    return ch


LEAD_PHRASE = [
    # bar, beat offset, note, length (beats): eight bars over Am F C G Am F C G
    (0, 0, "E5", "3/2"), (0, "3/2", "D5", "1/2"), (0, 2, "C5", 1), (0, 3, "B4", "1/2"), (0, "7/2", "C5", "1/2"),
    (1, 0, "A4", "3/2"), (1, "3/2", "C5", 1), (1, "5/2", "A4", "1/2"), (1, 3, "G4", 1),
    (2, 0, "G4", "1/2"), (2, "1/2", "C5", 1), (2, "3/2", "E5", 1), (2, "5/2", "G5", 1), (2, "7/2", "E5", "1/2"),
    (3, 0, "D5", 2), (3, 2, "B4", 1), (3, 3, "D5", 1),
    (4, 0, "E5", "3/2"), (4, "3/2", "A5", 1), (4, "5/2", "G5", "1/2"), (4, 3, "E5", 1),
    (5, 0, "F5", 1), (5, 1, "E5", "1/2"), (5, "3/2", "D5", "1/2"), (5, 2, "C5", "3/2"), (5, "7/2", "A4", "1/2"),
    (6, 0, "G4", "1/2"), (6, "1/2", "C5", "1/2"), (6, 1, "E5", 1), (6, 2, "D5", "1/2"), (6, "5/2", "C5", "1/2"),
    (6, 3, "D5", 1),
    (7, 0, "B4", 2), (7, "5/2", "G4", "3/2"),
]
LEAD_LAST_BAR = [(7, 0, "B4", "3/2"), (7, 2, "A4", 2)]  # resolves into the outro


def lead_notes(first_bar, transpose, last_time=False):
    phrase = LEAD_PHRASE[:-2] + LEAD_LAST_BAR if last_time else LEAD_PHRASE
    out = []
    for bar, off, name, length in phrase:
        start = at(first_bar + bar) + Fr(off)
        # Slightly detached: notes of a beat or more end a sixteenth early, shorter ones a 32nd early.
        played = Fr(length) - (Fr(1, 4) if Fr(length) >= 1 else Fr(1, 8))
        out.append((start, n(name) + transpose, played))
    return out


def lead():
    ch = Channel("lead", 0.7629, "the saw lead: main A from bar 25, twice in the return")
    ch.device("AnalogSynth", "two saws, one slightly detuned, with vibrato",
              osc1Level=1.0, osc2Level=0.8, osc2Fine=(0.09, "+0.09 semitones"), cutoff=(hz(1800), "1.8 kHz"),
              resonance=0.22, filterEnvAmount=(0.58, "up to +3.2 kHz"),
              ampAttack=(ms(8), "8 ms"), ampDecay=(ms(250), "250 ms"), ampSustain=0.8, ampRelease=(ms(170), "170 ms"),
              filterAttack=(ms(5), "5 ms"), filterDecay=(ms(350), "350 ms"), filterSustain=0.3,
              filterRelease=(ms(200), "200 ms"), volume=0.74, unisonSpread=0.45,
              vibratoRate=(vibrato(5.5), "5.5 Hz"), vibratoDepth=0.12)
    ch.device("Crusher", "transparent")
    ch.device("Equalizer", "low cut and presence", lowCutFrequency=(hz(160), "160 Hz"),
              band1Frequency=(hz(2600), "2.6 kHz"), band1Gain=(db(3), "+3 dB"))
    ch.device("Equalizer", "top", highCutFrequency=(hz(11000), "11 kHz"))
    ch.section("bars 25-32: first statement", lead_notes(25, 0))
    ch.section("bars 61-68: the return", lead_notes(61, 0))
    ch.section("bars 69-76: last time, resolving to A", lead_notes(69, 0, last_time=True))
    lane = ch.lane(0, "cutoff", "the lead brightens as the return goes on")
    lane.point(at(25), hz(1500), "1.5 kHz").point(at(33), hz(2200), "2.2 kHz")
    lane.point(at(61), hz(1800), "1.8 kHz").point(at(77), hz(3500), "3.5 kHz")
    return ch


def warm_pad():
    ch = Channel("warm pad", 1.0813, "pulse-and-saw pad of main B, the breakdown and the ending")
    ch.device("AnalogSynth", "narrow pulse an octave up over a saw, slow swell",
              osc1Shape=1.0, osc1PulseWidth=0.35, osc1Level=0.75, osc1Coarse=(semitones(12), "+12 semitones"),
              osc2Level=0.9, osc2Fine=(-0.08, "-0.08 semitones"), cutoff=(hz(1100), "1.1 kHz"), resonance=0.15,
              ampAttack=(ms(600), "600 ms"), ampDecay=(ms(1000), "1 s"), ampSustain=0.85,
              ampRelease=(ms(700), "700 ms"), volume=0.38, unisonSpread=0.7)
    ch.device("Crusher", "slightly reduced depth", bitReduction=0.35, mix=0.25)
    ch.device("Equalizer", "low cut", lowCutFrequency=(hz(150), "150 Hz"))
    ch.device("Equalizer", "soft top", band1Frequency=(hz(400), "400 Hz"), band1Gain=(db(-3), "-3 dB"),
              highCutFrequency=(hz(8000), "8 kHz"))
    notes = []
    for bar, chord in chords_for(33, 56):
        notes += [(at(bar), p, Fr(15, 4)) for p in CHORD[chord]]
    ch.section("bars 33-56: main B and the breakdown, a chord a bar", notes)
    ch.section("bars 59-60: out for the first half of the build, then E held",
               [(at(59), p, Fr(31, 4)) for p in CHORD["E"]])
    notes = [(at(85), p, Fr(15, 4)) for p in CHORD["F"]] + [(at(86), p, Fr(15, 4)) for p in CHORD["G"]]
    notes += [(at(87), p, Fr(8)) for p in CHORD["Am"]]
    ch.section("bars 85-88: F, G and the last chord, which the mix bus crushes", notes)
    lane = ch.lane(0, "cutoff", "opens across the breakdown")
    lane.point(at(33), hz(1100), "1.1 kHz").point(at(48), hz(1600), "1.6 kHz").point(at(49), hz(700), "700 Hz")
    lane.point(at(61), hz(4000), "4 kHz").point(at(85), hz(2500), "2.5 kHz").point(at(89), hz(600), "600 Hz")
    return ch


def growl():
    ch = Channel("growl", 1.0870, "hard-clipped bass stabs that answer the phrases")
    ch.device("AnalogSynth", "saw with a resonant sweep, driven into a clipper afterwards",
              osc1Level=1.0, cutoff=(hz(300), "300 Hz"), resonance=0.55, filterEnvAmount=(0.56, "up to +2.4 kHz"),
              ampAttack=(ms(2), "2 ms"), ampDecay=(ms(180), "180 ms"), ampSustain=0.5, ampRelease=(ms(50), "50 ms"),
              filterAttack=(ms(60), "60 ms"), filterDecay=(ms(220), "220 ms"), filterSustain=0.1,
              filterRelease=(ms(60), "60 ms"), volume=0.5)
    ch.device("Crusher", "transparent")
    ch.device("Equalizer", "before the clipper: only lows and mids",
              lowCutFrequency=(hz(50), "50 Hz"), highCutFrequency=(hz(3000), "3 kHz"))
    ch.device("Distortion", "gain 32 into a hard clip", drive=0.7, level=0.305, fold=0.88, mix=1.0, shape=0.5)
    ch.device("Equalizer", "tame the square",
              lowCutFrequency=(hz(60), "60 Hz"), band1Frequency=(hz(300), "300 Hz"), band1Gain=(db(-1.5), "-1.5 dB"),
              band1Q=(q(0.33), "Q 0.33"), band2Frequency=(hz(1200), "1.2 kHz"), band2Gain=(db(-6), "-6 dB"),
              highCutFrequency=(hz(1800), "1.8 kHz"), highCutQ=(q(0.6), "Q 0.6"))
    notes = []
    for bar, chord in chords_for(33, 48):
        notes.append((at(bar) + Fr(7, 2), ROOT[chord] + 12, Fr(3, 8)))
    ch.section("bars 33-48: one stab on the last off-beat of each bar", notes)
    notes = []
    for bar, chord in chords_for(61, 76):
        notes += [(at(bar) + Fr(5, 2), ROOT[chord] + 12, Fr(3, 8)), (at(bar) + Fr(3), ROOT[chord] + 24, Fr(3, 8))]
    ch.section("bars 61-76: two stabs a bar", notes)
    notes = [(at(bar) + Fr(7, 2), ROOT[chord] + 12, Fr(3, 8)) for bar, chord in chords_for(77, 83)]
    ch.section("bars 77-83: outro", notes)
    lane = ch.lane(0, "cutoff", "a little more bite in the return")
    lane.point(at(33), hz(300), "300 Hz").point(at(61), hz(500), "500 Hz").point(at(77), hz(300), "300 Hz")
    return ch


def lead_double():
    ch = Channel("lead double", 0.4135, "FM octave double of the lead, folded")
    ch.device("FmSynth", "brassy: ratio 1 : 2 with the modulator's envelope lagging",
              modulatorCoarse=(ratio(2), "ratio 2"), modulationDepth=0.3,
              modulatorAttack=(ms(30), "30 ms"), modulatorDecay=(ms(300), "300 ms"), modulatorSustain=0.6,
              modulatorRelease=(ms(150), "150 ms"), carrierCoarse=(ratio(1), "ratio 1"),
              carrierAttack=(ms(6), "6 ms"), carrierDecay=(ms(150), "150 ms"), carrierSustain=0.85,
              carrierRelease=(ms(160), "160 ms"), volume=0.6, unisonSpread=0.55,
              vibratoRate=(vibrato(5.5), "5.5 Hz"), vibratoDepth=0.1)
    ch.device("Crusher", "transparent")
    ch.device("Equalizer", "low cut", lowCutFrequency=(hz(300), "300 Hz"))
    ch.device("Distortion", "fold-back", drive=0.4, level=0.585, fold=0.52, mix=1.0, shape=0.0)
    ch.device("Equalizer", "soften the fold", band1Frequency=(hz(3000), "3 kHz"), band1Gain=(db(-5), "-5 dB"))
    ch.device("Equalizer", "automated high cut", highCutFrequency=(hz(6000), "6 kHz"))
    ch.section("bars 25-32: first statement, an octave up", lead_notes(25, 12))
    ch.section("bars 61-68: the return", lead_notes(61, 12))
    ch.section("bars 69-76: last time", lead_notes(69, 12, last_time=True))
    ch.lane(0, "modulationDepth", "brassier in the return").point(at(25), 0.25).point(at(61), 0.3) \
        .point(at(77), 0.42)
    lane = ch.lane(5, "highCutFrequency", "held back at first, open in the return")
    lane.point(at(25), hz(3000), "3 kHz").point(at(61), hz(5000), "5 kHz").point(at(69), hz(9000), "9 kHz")
    return ch


def arpeggio():
    ch = Channel("arpeggio", 3.4907, "FM arpeggio of the intro and the breakdown")
    ch.device("FmSynth", "soft electric-piano pluck, ratio 1 : 1",
              modulatorCoarse=(ratio(1), "ratio 1"), modulationDepth=0.25,
              modulatorAttack=(ms(1), "1 ms"), modulatorDecay=(ms(250), "250 ms"), modulatorSustain=0.2,
              modulatorRelease=(ms(200), "200 ms"), carrierCoarse=(ratio(1), "ratio 1"),
              carrierAttack=(ms(2), "2 ms"), carrierDecay=(ms(500), "500 ms"), carrierSustain=0.25,
              carrierRelease=(ms(260), "260 ms"), volume=0.65, unisonVoices=(unison(2), "2 voices"),
              unisonDetune=0.08, unisonSpread=0.8)
    ch.device("Equalizer", "automated low and high cut",
              lowCutFrequency=(hz(120), "120 Hz"), band1Frequency=(hz(2500), "2.5 kHz"), band1Gain=(db(3), "+3 dB"),
              highCutFrequency=(hz(600), "600 Hz"))
    order = [0, 2, 1, 3, 2, 1, 4, 2]  # root, fifth, third, octave, fifth, third, tenth, fifth

    def arp_bar(bar, chord):
        r, t, f = TRIAD[chord]
        tones = (r, t, f, r + 12, t + 12)
        return [(at(bar) + Fr(i, 2), tones[k], Fr(3, 8)) for i, k in enumerate(order)]

    notes = []
    for bar, chord in chords_for(1, 8):
        notes += arp_bar(bar, chord)
    ch.section("bars 1-8: intro", notes)
    notes = []
    for bar, chord in chords_for(49, 60):
        notes += arp_bar(bar, chord)
    ch.section("bars 49-60: breakdown", notes)
    ch.section("bar 87: two last notes over the final chord", [(at(87), n("A5"), Fr(2)), (at(87, 3), n("E5"), Fr(2))])
    ch.lane(0, "modulationDepth", "brighter as it opens").point(at(1), 0.15).point(at(9), 0.35) \
        .point(at(49), 0.2).point(at(61), 0.4)
    lane = ch.lane(1, "highCutFrequency", "the intro opens from a muffled start")
    lane.point(at(1), hz(600), "600 Hz").point(at(8), hz(9000), "9 kHz")
    lane.point(at(49), hz(1500), "1.5 kHz").point(at(57), hz(10000), "10 kHz")
    lane = ch.lane(1, "lowCutFrequency", "thinner as the build-up rises")
    lane.point(at(49), hz(120), "120 Hz").point(at(57), hz(120), "120 Hz").point(at(61), hz(600), "600 Hz")
    lane.point(at(87), hz(120), "120 Hz")
    return ch


def kick():
    ch = Channel("kick", 1.0, "the kick sample")
    ch.device("Sampler", "synthesised at build time by drumgen", sample="kick.wav")
    ch.device("Equalizer", "weight and a clean bottom", lowCutFrequency=(hz(32), "32 Hz"),
              band1Frequency=(hz(70), "70 Hz"), band1Gain=(db(3), "+3 dB"))
    four = [0, 4, 8, 12]
    notes = [(at(bar), n("C2"), Fr(1, 2)) for bar in range(5, 9)]
    ch.section("bars 5-8: one a bar under the intro", notes)
    notes = []
    for bar in range(9, 17):
        notes += pattern(bar, four, Fr(1, 2), lambda i, s: n("C2"))
    ch.section("bars 9-16: four on the floor", notes)
    notes = []
    for bar in range(17, 49):
        steps = four + ([14] if bar % 4 == 0 else [])
        notes += pattern(bar, steps, Fr(1, 2), lambda i, s: n("C2"))
    ch.section("bars 17-48: main A and B, a push into every fourth bar", notes)
    notes = []
    for bar, steps in [(57, four), (58, four), (59, [0, 4, 8, 12, 14]), (60, [0, 2, 4, 6, 8, 10, 12, 14])]:
        notes += pattern(bar, steps, Fr(1, 2), lambda i, s: n("C2"))
    ch.section("bars 57-60: the build", notes)
    notes = []
    for bar in range(61, 85):
        steps = four + ([14] if bar % 4 == 0 else [])
        notes += pattern(bar, steps, Fr(1, 2), lambda i, s: n("C2"))
    ch.section("bars 61-84: return and outro", notes)
    notes = [(at(85), n("C2"), Fr(1, 2)), (at(85, 3), n("C2"), Fr(1, 2)), (at(86), n("C2"), Fr(1, 2)),
             (at(86, 3), n("C2"), Fr(1, 2))]
    # The sampler always plays its whole sample; this note-off is the song's last event.
    notes.append((at(87), n("C2"), SONG_END - at(87)))
    ch.section("bars 85-87: half time into the last hit, held to the end of the song", notes)
    return ch


def snare():
    ch = Channel("snare", 1.5801, "the snare sample")
    ch.device("Sampler", "synthesised at build time by drumgen", sample="snare.wav")
    ch.device("Equalizer", "body and crack", lowCutFrequency=(hz(110), "110 Hz"),
              band1Frequency=(hz(220), "220 Hz"), band1Gain=(db(1), "+1 dB"),
              band2Frequency=(hz(5000), "5 kHz"), band2Gain=(db(2), "+2 dB"), band2Q=(q(0.7), "Q 0.7"),
              highCutFrequency=(hz(14000), "14 kHz"))
    backbeat = [4, 12]
    notes = pattern(16, [8, 12, 13, 14, 15], Fr(1, 4), lambda i, s: n("D2"))
    ch.section("bar 16: fill into main A", notes)
    notes = []
    for bar in range(17, 49):
        steps = [4, 12, 14, 15] if bar % 8 == 0 else backbeat
        notes += pattern(bar, steps, Fr(1, 4), lambda i, s: n("D2"))
    ch.section("bars 17-48: two and four, a pickup every eighth bar", notes)
    notes = pattern(59, [0, 8, 12, 14], Fr(1, 4), lambda i, s: n("D2"))
    notes += pattern(60, [0, 4, 8, 10, 12, 13, 14, 15], Fr(1, 4), lambda i, s: n("D2"))
    ch.section("bars 59-60: the roll into the return", notes)
    notes = []
    for bar in range(61, 77):
        steps = [4, 12, 14, 15] if bar % 8 == 4 else backbeat
        notes += pattern(bar, steps, Fr(1, 4), lambda i, s: n("D2"))
    ch.section("bars 61-76: return", notes)
    return ch


def noise_voice(mode, cutoff_hz, resonance, decay_ms, release_ms, volume):
    """Parameters of a noise-only analog voice: a filtered tick or wash with no sustain."""
    return dict(osc1Level=(0.0, "no oscillators: noise only"), noiseLevel=1.0,
                filterMode=(FILTER_MODE[mode], mode), cutoff=(hz(cutoff_hz), "%g Hz" % cutoff_hz),
                resonance=resonance, ampAttack=(ms(1), "1 ms"), ampDecay=(ms(decay_ms), "%g ms" % decay_ms),
                ampSustain=0.0, ampRelease=(ms(release_ms), "%g ms" % release_ms), volume=volume)


def hats():
    ch = Channel("hats", 1.0, "closed hats: high-passed noise")
    ch.device("AnalogSynth", "short tick of high-passed noise",
              **noise_voice("highpass", 7500, 0.2, 45, 30, 0.53))
    ch.device("Equalizer", "air", band1Frequency=(hz(10000), "10 kHz"), band1Gain=(db(3), "+3 dB"))
    offbeats = [2, 6, 10, 14]
    eighths = [0, 2, 4, 6, 8, 10, 12, 14]
    around_open = [0, 4, 7, 8, 12]  # on the beats, with a skip before three, under the open hats
    sections = [
        ("bars 13-16: off-beats", 13, 16, lambda b: offbeats),
        ("bars 17-32: main A, eighths", 17, 32, lambda b: eighths),
        ("bars 33-48: main B, around the open hats", 33, 48, lambda b: around_open),
        ("bars 57-60: the build, off-beats then eighths", 57, 60, lambda b: offbeats if b < 59 else eighths),
        ("bars 61-68: return, eighths", 61, 68, lambda b: eighths),
        ("bars 69-76: on the beats under the open hats", 69, 76, lambda b: [0, 4, 8, 12]),
        ("bars 77-84: outro, thinning out", 77, 84,
         lambda b: eighths if b < 79 else [2, 10] if b < 84 else [2, 10, 14]),
    ]

    def hat(bar, steps):
        return pattern(bar, steps, Fr(1, 8), lambda i, s: n("F#5"))

    for comment, first, last, steps in sections:
        notes = []
        for bar in range(first, last + 1):
            notes += hat(bar, steps(bar))
        ch.section(comment, notes)
    return ch


def open_hats():
    ch = Channel("open hats", 1.0, "open hats on the off-beats: band-passed, slightly crushed noise")
    ch.device("AnalogSynth", "longer band of noise",
              **noise_voice("bandpass", 11000, 0.15, 190, 120, 0.6))
    ch.device("Crusher", "grain", bitReduction=0.5, mix=0.3)
    ch.device("Equalizer", "low cut", lowCutFrequency=(hz(3000), "3 kHz"))
    offbeats = [2, 6, 10, 14]
    notes = []
    for bar in range(33, 49):
        notes += pattern(bar, offbeats, Fr(1, 4), lambda i, s: n("A#5"))
    ch.section("bars 33-48: main B", notes)
    notes = []
    for bar in range(69, 77):
        notes += pattern(bar, offbeats, Fr(1, 4), lambda i, s: n("A#5"))
    ch.section("bars 69-76: second half of the return", notes)
    return ch


def cymbals():
    ch = Channel("cymbals", 1.0, "crashes every four bars and short hits leading into the phrases")
    ch.device("AnalogSynth", "long wash of high-passed noise",
              **noise_voice("highpass", 4500, 0.1, 1700, 1400, 0.43))
    ch.device("Equalizer", "shimmer", band1Frequency=(hz(8000), "8 kHz"), band1Gain=(db(3), "+3 dB"),
              highCutFrequency=(hz(16000), "16 kHz"))
    crashes = [1, 5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49, 61, 65, 69, 73, 77, 81, 85, 87]
    notes = [(at(bar), n("C#6"), Fr(2)) for bar in crashes]
    ch.section("crashes every four bars through the groove", notes)
    extra = [(at(bar, 4, Fr(1, 2)), n("C#6"), Fr(1, 2)) for bar in (16, 32, 48, 60, 76)]
    extra += [(at(bar, 3), n("C#6"), Fr(1)) for bar in (24, 40, 56, 68, 72, 80)]
    ch.section("short hits leading into the phrases", extra)
    return ch


def drum_bus():
    ch = Channel("drum bus", 1.0, "kick, snare and the three noise channels")
    for source in ("kick", "snare", "hats", "open hats", "cymbals"):
        ch.routes.append(source)
    ch.device("Crusher", "automated bit depth for the build")
    ch.device("Equalizer", "automated low and high cut",
              band1Frequency=(hz(5000), "5 kHz"), band1Gain=(db(1), "+1 dB"))
    lane = ch.lane(0, "bitReduction", "the build of the breakdown gets crunchier")
    lane.point(at(57), 0.0).point(at(60, 4), 0.45).point(at(61), 0.0)
    lane = ch.lane(1, "lowCutFrequency", "the drums come up from thin to full")
    lane.point(at(1), hz(20), "20 Hz").point(at(56), hz(20), "20 Hz")
    lane.point(at(57), hz(900), "900 Hz").point(at(61), hz(20), "20 Hz")
    lane = ch.lane(1, "highCutFrequency", "muffled in the intro, and again as the outro winds down")
    lane.point(at(9), hz(2500), "2.5 kHz").point(at(13), hz(20000), "20 kHz")
    lane.point(at(81), hz(20000), "20 kHz").point(at(85), hz(2500), "2.5 kHz").point(at(87), hz(20000), "20 kHz")
    return ch


def mix_bus(melodic):
    ch = Channel("mix bus", 1.0, "everything, with the closing rate sweep")
    ch.routes += [c.name for c in melodic] + ["drum bus"]
    ch.device("Crusher", "transparent until the end")
    lane = ch.lane(0, "rateReduction", "the whole mix is slowed to a standstill")
    lane.point(at(87), 0.0).point(at(89, 3), 0.9).point(SONG_END, 1.0)
    return ch


def master():
    ch = Channel("master", 0.347, "the output")
    ch.routes.append("mix bus")
    return ch


# ---------------------------------------------------------------------------
# Facts the song keeps, and the text writer

EXPECTED = [
    # gain, device chain, events, lanes
    (0.6623, "AnalogSynth Crusher Equalizer", 8, 1),
    (0.2952, "AnalogSynth Crusher Distortion Equalizer Equalizer", 1392, 1),
    (0.2547, "FmSynth Distortion Equalizer Equalizer", 240, 2),
    (1.1394, "AnalogSynth Distortion Crusher Equalizer Equalizer Crusher", 168, 3),
    (0.6851, "FmSynth Crusher Equalizer Distortion Equalizer", 22, 3),
    (1.5801, "AnalogSynth Equalizer Distortion Equalizer", 128, 0),
    (1.0756, "FmSynth Equalizer Equalizer Equalizer", 270, 2),
    (0.7629, "AnalogSynth Crusher Equalizer Equalizer", 204, 1),
    (1.0813, "AnalogSynth Crusher Equalizer Equalizer", 168, 1),
    (1.0870, "AnalogSynth Crusher Equalizer Distortion Equalizer", 110, 1),
    (0.4135, "FmSynth Crusher Equalizer Distortion Equalizer Equalizer", 204, 2),
    (3.4907, "FmSynth Equalizer", 324, 3),
    (1.0, "Sampler Equalizer", 600, 0),
    (1.5801, "Sampler Equalizer", 250, 0),
    (1.0, "AnalogSynth Equalizer", 746, 0),
    (1.0, "AnalogSynth Crusher Equalizer", 192, 0),
    (1.0, "AnalogSynth Equalizer", 64, 0),
    (1.0, "Crusher Equalizer", 0, 3),
    (1.0, "Crusher", 0, 1),
    (0.347, "", 0, 0),
]

PARAM_ORDER = {
    "AnalogSynth": ["osc1Shape", "osc1PulseWidth", "osc1Level", "osc1Coarse", "osc1Fine", "osc2Shape",
                    "osc2PulseWidth", "osc2Level", "osc2Coarse", "osc2Fine", "osc3Shape", "osc3PulseWidth",
                    "osc3Level", "osc3Coarse", "osc3Fine", "noiseLevel", "filterMode", "cutoff", "resonance",
                    "filterEnvAmount", "ampAttack", "ampDecay", "ampSustain", "ampRelease", "filterAttack",
                    "filterDecay", "filterSustain", "filterRelease", "volume", "unisonVoices", "unisonDetune",
                    "unisonSpread", "vibratoRate", "vibratoDepth", "pitchBend"],
    "FmSynth": ["modulatorShape", "modulatorCoarse", "modulatorFine", "modulatorFeedback", "modulationDepth",
                "modulatorAttack", "modulatorDecay", "modulatorSustain", "modulatorRelease", "carrierShape",
                "carrierCoarse", "carrierFine", "carrierFeedback", "carrierAttack", "carrierDecay",
                "carrierSustain", "carrierRelease", "volume", "unisonVoices", "unisonDetune", "unisonSpread",
                "vibratoRate", "vibratoDepth", "pitchBend"],
    "Distortion": ["drive", "level", "fold", "mix", "shape"],
    "Equalizer": ["lowCutFrequency", "lowCutQ", "band1Frequency", "band1Gain", "band1Q", "band2Frequency",
                  "band2Gain", "band2Q", "band3Frequency", "band3Gain", "band3Q", "highCutFrequency", "highCutQ"],
    "Crusher": ["bitReduction", "rateReduction", "mix"],
    "Sampler": [],
}


def number(value):
    text = "%.5f" % value
    text = text.rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


# Parameters written in a unit where the unit value reads back to the very same
# normalised value; the rest stay normalised numbers (the song's bytes must not move).
PERCENT = {"volume", "mix", "osc1Level", "osc2Level", "osc3Level", "ampSustain", "filterSustain",
           "modulatorSustain", "carrierSustain", "unisonSpread", "noiseLevel", "modulationDepth",
           "modulatorFeedback", "carrierFeedback", "rateReduction", "modulatorShape", "carrierShape",
           "resonance", "osc1PulseWidth", "osc2PulseWidth", "osc3PulseWidth"}
SEMITONES = {"unisonDetune", "vibratoDepth", "osc1Fine", "osc2Fine", "osc3Fine"}
NAMES = {
    ("AnalogSynth", "filterMode"): {"0": "lowpass", "1": "notch"},
    ("Distortion", "shape"): {"0": "foldback", "0.5": "gain", "1": "cube"},
    ("AnalogSynth", "osc1Shape"): {"0": "saw", "1": "pulse"},
    ("AnalogSynth", "osc2Shape"): {"0": "saw", "1": "pulse"},
    ("AnalogSynth", "osc3Shape"): {"0": "saw", "1": "pulse"},
}
TIMES = {"Attack", "Decay", "Release"}


def plain(d, suffix, signed=False):
    text = format(d.normalize(), "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    if text == "-0":
        text = "0"
    return ("+" if signed and d > 0 else "") + text + suffix


def value_text(kind, name, value):
    """The value as the song text writes it: its name or unit where exact, else the normalised number."""
    text = number(value)
    d = Decimal(text)
    if (kind, name) in NAMES:
        return NAMES[(kind, name)].get(text, text)
    if name in PERCENT:
        return plain(d * 100, "%")
    if name == "filterEnvAmount":
        return plain((2 * d - 1) * 100, "%")
    if name in SEMITONES:
        return plain(d, "st", signed=True)
    if name == "pitchBend":
        return plain(d * 24, "st", signed=True)
    if kind == "Equalizer" and name.endswith("Gain"):
        return plain((2 * d - 1) * 24, "dB", signed=True)
    if kind == "Equalizer" and name.endswith("Q") and d == Decimal("0.5"):
        return "1Q"
    if any(name.endswith(t) for t in TIMES) and d == 0:
        return "1ms"
    if name.endswith("Frequency") or name == "cutoff":
        return {"0": "20Hz", "1": "20000Hz"}.get(text, text)
    return text


def line_comment(text, comment):
    """The comment, unless it only repeats the unit value the line already shows."""
    return "" if comment.replace(" ", "").lstrip("+") == text.lstrip("+") else comment


def check(channels):
    problems = []
    if len(channels) != len(EXPECTED):
        problems.append("%d channels instead of %d" % (len(channels), len(EXPECTED)))
    last = Fr(0)
    for index, (ch, (gain, chain, events, lanes)) in enumerate(zip(channels, EXPECTED)):
        got_chain = " ".join(d.kind for d in ch.devices)
        got_events = 2 * len(ch.notes())
        if ch.gain != gain or got_chain != chain or got_events != events or len(ch.lanes) != lanes:
            problems.append("channel %d (%s): gain %s chain [%s] events %d lanes %d; expected %s [%s] %d %d" % (
                index, ch.name, ch.gain, got_chain, got_events, len(ch.lanes), gain, chain, events, lanes))
        for d in ch.devices:
            for name in d.params:
                if name not in PARAM_ORDER[d.kind]:
                    problems.append("channel %d: %s has no parameter %s" % (index, d.kind, name))
        for start, _, length in ch.notes():
            if length <= 0:
                problems.append("channel %d: empty note at %s" % (index, pos_text(start)))
            last = max(last, start + length)
        for lane in ch.lanes:
            times = [p[0] for p in lane.points]
            if times != sorted(times):
                problems.append("channel %d: lane points out of order" % index)
            last = max(last, times[-1])
    if frame(last) != frame(SONG_END):
        problems.append("last event at frame %d, expected %d" % (frame(last), frame(SONG_END)))
    return problems


def write(channels):
    out = []
    w = out.append
    w("# Amber Static: the song synthplay carries.")
    w("# Written by tools/compose_song.py; change the script and run it again rather than editing here.")
    w("#")
    w("# A minor, 102 beats per minute, 90 bars of 4/4 (about 212 seconds):")
    w("#   1-8 intro, 9-16 build-up, 17-32 main A, 33-48 main B, 49-60 breakdown,")
    w("#   61-76 return, 77-84 outro, 85-90 ending (the mix bus freezes the last chord).")
    w("# Channels 0-11 are melodic, 12-16 drums, 17 the drum bus, 18 the mix bus, 19 the master.")
    w("# Values are in their units (Hz, ms, dB, st, %) or named where that gives back the exact")
    w("# same value; the others are normalised (0..1), with their unit value in the comment.")
    w("")
    w("tempo %d" % TEMPO)
    w("rate %d" % RATE)
    w("beats-per-bar %d" % BEATS_PER_BAR)
    for index, ch in enumerate(channels):
        w("")
        w("# %s" % ("-" * 76))
        w("# %d: %s" % (index, ch.comment))
        w("channel \"%s\"" % ch.name)
        w("  gain %s" % number(ch.gain))
        for source in ch.routes:
            w("  route \"%s\"" % source)
        for d in ch.devices:
            w("  device %s%s" % (d.kind, "    # " + d.comment if d.comment else ""))
            if d.sample:
                w("    sample \"%s\"" % d.sample)
            for name in PARAM_ORDER[d.kind]:
                if name not in d.params:
                    continue
                value = d.params[name]
                value, comment = value if isinstance(value, tuple) else (value, "")
                text = value_text(d.kind, name, value)
                comment = line_comment(text, comment)
                w(("    set %-18s %-9s # %s" % (name, text, comment)) if comment else
                  "    set %-18s %s" % (name, text))
        for comment, notes in ch.sections:
            w("  # %s" % comment)
            for start, note, length in notes:
                w("  note %-10s %-4s %s" % (pos_text(start), note_name(note), len_text(length)))
        for lane in ch.lanes:
            w("  automate %d %s%s" % (lane.device, lane.param, "    # " + lane.comment if lane.comment else ""))
            kind = ch.devices[lane.device].kind
            for beats, value, comment in lane.points:
                text = value_text(kind, lane.param, value)
                comment = line_comment(text, comment)
                w(("    point %-10s %-9s # %s" % (pos_text(beats), text, comment)) if comment else
                  "    point %-10s %s" % (pos_text(beats), text))
    return "\n".join(out) + "\n"


def song():
    melodic = [drone(), bass(), riff(), bright_pad(), risers(), sub_bass(), bells(), lead(), warm_pad(), growl(),
               lead_double(), arpeggio()]
    drums = [kick(), snare(), hats(), open_hats(), cymbals()]
    return melodic + drums + [drum_bus(), mix_bus(melodic), master()]


def main():
    channels = song()
    problems = check(channels)
    if problems:
        for p in problems:
            print("compose_song: " + p, file=sys.stderr)
        return 1
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, os.pardir, "data", "song.txt")
    with open(path, "w", newline="\n") as f:
        f.write(write(channels))
    return 0


if __name__ == "__main__":
    sys.exit(main())
