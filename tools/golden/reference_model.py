"""A second, independent implementation of the synthplay sound engine in Python.

It was written from the description of the sound, not from the C++ sources,
and renders a song sample for sample the way the engine must. The golden tests
(tests/golden_render_test.cpp, and the analog voice golden test) carry values
computed by this model; tools/golden/make_golden.py prints them.

Arithmetic follows the engine's rules literally: Python floats are doubles, and
every value the engine stores as single precision passes through `f32`. sin,
cos and pow are correctly rounded, as the engine's are: computed by mpmath
(Debian's python3-mpmath) with 160 bits and rounded once to the nearest double,
so the two agree bit for bit on any platform. fmod, floor and sqrt are exact in
both.

The GSM 06.10 codec is not modelled: a Sampler is given the decoded 16-bit
samples of its block by the caller (see gsm_library.py).
"""

import math
import struct

import mpmath

# ---------------------------------------------------------------------------
# Numbers


def f32(x):
    """Rounds a double to the nearest single-precision value (overflow gives infinity)."""
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def float_bits(x):
    """The IEEE-754 bit pattern of a single-precision value."""
    return struct.unpack('<I', struct.pack('<f', x))[0]


def _correctly_rounded(function, *args):
    """function of exact double arguments, to 160 bits, rounded to the nearest double."""
    with mpmath.workprec(160):
        return float(function(*[mpmath.mpf(a) for a in args]))


def exact_sin(x):
    return _correctly_rounded(mpmath.sin, x)


def exact_cos(x):
    return _correctly_rounded(mpmath.cos, x)


def exact_pow(x, y):
    return _correctly_rounded(mpmath.power, x, y)


def wrap_int32(x):
    return ((x + 2**31) % 2**32) - 2**31


P = 3.141592  # the engine's circle constant, never the full pi
SEMITONE = 0.08333333333333333  # the double nearest 1/12


def int_param(v, from_automation):
    """int(...) of an integer-valued parameter: a parameter block truncates,
    automation rounds to nearest with ties to even (Python's round)."""
    return int(round(v)) if from_automation else int(math.trunc(v))


def to_pcm16(sample):
    """A master sample times 32768, ties to even, clamped; NaN is silence."""
    v = sample * 32768.0
    if math.isnan(v):
        return 0
    if v >= 32767.0:
        return 32767
    if v <= -32768.0:
        return -32768
    return int(round(v))


class Engine:
    """The process-wide state every device reads: the sample rate and the
    shared random sequence."""

    def __init__(self):
        self.sample_rate = 44100.0
        self.random_state = 1

    def next_random(self):
        # Multiply by 22695477 keeping the low 32 bits, remainder by 255 with
        # the sign of the state, times the float constant nearest 1/255.
        self.random_state = wrap_int32(self.random_state * 22695477)
        s = self.random_state
        r = abs(s) % 255
        return (-r if s < 0 else r) * 0.003921568859368563


# ---------------------------------------------------------------------------
# Envelope: attack, decay, sustain, release; times in ms, one advance per frame

ATTACK, DECAY, SUSTAIN, RELEASE, FINISHED = range(5)


class Envelope:
    def __init__(self, engine):
        self.engine = engine
        self.stage = FINISHED
        self.attack, self.decay, self.sustain, self.release = 1.0, 5.0, 0.5, 1.5
        self.hold = False
        self.elapsed = 0.0
        self.release_from = 0.0

    def start(self, attack, decay, sustain, release):
        self.attack, self.decay, self.sustain, self.release = attack, decay, sustain, release
        self.stage, self.hold, self.elapsed = ATTACK, True, 0.0

    def value(self):
        t = self.elapsed
        if self.stage == ATTACK:
            return t / self.attack
        if self.stage == DECAY:
            a = (1 - t / self.decay) ** 2
            b = 1 - a
            return self.sustain * b + (1 - b)
        if self.stage == SUSTAIN:
            return self.sustain
        if self.stage == RELEASE:
            a = (1 - t / self.release) ** 2
            return (1 - (1 - a)) * self.release_from
        return 0.0

    def advance(self):
        if self.stage == FINISHED:
            return
        inc = 1000 / self.engine.sample_rate
        if self.stage == SUSTAIN:
            if not self.hold:
                self.stage, self.elapsed, self.release_from = RELEASE, 0.0, self.sustain
            return
        s = self.elapsed + inc  # compared unrounded, stored as float
        self.elapsed = f32(s)
        if self.stage == ATTACK and s >= self.attack:
            self.stage, self.elapsed = DECAY, f32(s - self.attack)  # the overshoot carries into the decay
        elif self.stage == DECAY and s >= self.decay:
            self.stage = SUSTAIN
        elif self.stage == RELEASE and s >= self.release:
            self.stage = FINISHED

    def begin_release(self):
        self.release_from = f32(self.value())
        self.elapsed, self.stage = 0.0, RELEASE


def time_curve(x):
    """Envelope time parameter: x^2 * 5000 + 1 ms."""
    return f32(x * x * 5000.0 + 1.0)


# ---------------------------------------------------------------------------
# Devices: the base behaviour and the polyphonic instrument


class Device:
    def __init__(self, engine):
        self.engine = engine

    def load_block(self, block):
        count = len(block) // 4
        for i, v in enumerate(struct.unpack('<%df' % count, block[:4 * count])):
            self.set_param(i, v, False)

    def set_param(self, index, x, from_automation):
        pass

    def note_on(self, note, velocity, delay):
        pass

    def note_off(self, note, delay):
        pass

    def render(self, bufs, frames):
        pass


class Voice:
    def __init__(self, owner):
        self.owner = owner
        self.engine = owner.engine
        self.active = False
        self.note, self.detune, self.pan = 0, 0.0, 0.0
        self.vibrato_phase = 0.0

    def note_on(self, note, velocity, detune, pan):
        self.note, self.detune, self.pan, self.active = note, detune, pan, True

    def release(self):
        pass


FREE, NOTE_ON, NOTE_OFF = 0, 1, 2


class Instrument(Device):
    """256 voices, 256 queue slots of (kind, delay, note, velocity), and the six
    common parameters. A render splits its block at the frames where queued
    events fall due."""

    def __init__(self, engine, voice_class):
        super().__init__(engine)
        self.unison_voices, self.unison_detune, self.unison_spread = 1, 0.0, 0.5
        self.vibrato_rate, self.vibrato_depth, self.pitch_bend = 7.0, 0.0, 0.0
        self.queue = [[FREE, 0, 0, 0] for _ in range(256)]
        self.voices = [voice_class(self) for _ in range(256)]

    def _enqueue(self, kind, note, velocity, delay):
        for slot in self.queue:
            if slot[0] == FREE:
                # An event listed before its predecessor arrives with a negative
                # delay and falls due at once.
                slot[0], slot[1], slot[2] = kind, max(delay, 0), note
                if kind == NOTE_ON:
                    slot[3] = velocity
                return

    def note_on(self, note, velocity, delay):
        self._enqueue(NOTE_ON, note, velocity, delay)

    def note_off(self, note, delay):
        self._enqueue(NOTE_OFF, note, 0, delay)

    def render(self, bufs, frames):
        for i in range(max(frames, 0)):
            bufs[0][i] = bufs[1][i] = 0.0
        pos, remaining = 0, frames
        while remaining > 0:
            step = remaining
            for slot in self.queue:
                if slot[0] == FREE:
                    continue
                if slot[1] != 0:
                    step = min(step, slot[1])
                    continue
                if slot[0] == NOTE_ON:
                    self._start_note(slot[2], slot[3])
                elif slot[0] == NOTE_OFF:
                    for v in self.voices:
                        if v.active and v.note == slot[2]:
                            v.release()
                slot[0] = FREE
            for v in self.voices:
                if v.active:
                    v.render(bufs, pos, step)
            for slot in self.queue:
                if slot[0] != FREE:
                    slot[1] -= step
            pos += step
            remaining -= step

    def _start_note(self, note, velocity):
        # The first free voice gets x = 1 (full detune, pan = spread), the last x = 0.
        n = count = self.unison_voices
        for v in self.voices:
            if count <= 0:
                break
            if not v.active:
                count -= 1
                x = count / (n - 1) if n > 1 else count / 1
                v.note_on(note, velocity, f32(x * self.unison_detune),
                          f32(0.5 + (2 * self.unison_spread - 1) * (x - 0.5)))

    def set_common_param(self, i, x, from_automation):
        if i == 0:
            self.unison_voices = 1 + int_param(15 * x, from_automation)
        elif i == 1:
            self.unison_detune = x
        elif i == 2:
            self.unison_spread = x
        elif i == 3:
            self.vibrato_rate = (exact_pow(x, 2.0) + 0.1) * 70
        elif i == 4:
            self.vibrato_depth = x
        elif i == 5:
            self.pitch_bend = x


def pan_gains(pan):
    return f32(math.sqrt(1 - pan)), f32(math.sqrt(pan))


# ---------------------------------------------------------------------------
# FM synth: a modulator bending the phase of a carrier


FM_FIELDS = ['mod_shape', 'mod_coarse', 'mod_fine', 'mod_feedback', 'depth',
             'mod_attack', 'mod_decay', 'mod_sustain', 'mod_release',
             'car_shape', 'car_coarse', 'car_fine', 'car_feedback',
             'car_attack', 'car_decay', 'car_sustain', 'car_release', 'volume']
FM_TIMES = {5, 6, 8, 13, 14, 16}


def frequency_ratio(coarse, fine):
    return math.floor(coarse * 32.99) + 1 + exact_pow(2 * (fine - 0.5), 3.0)


def harmonic_shape(a):
    return 0.2 * exact_sin(5 * a) + 0.3333333333333333 * exact_sin(3 * a)


class FmSynth(Instrument):
    def __init__(self, engine):
        super().__init__(engine, FmVoice)
        self.p = dict(mod_shape=0.0, mod_coarse=0.0, mod_fine=0.5, mod_feedback=0.0, depth=0.0,
                      mod_attack=1.0, mod_decay=1.0, mod_sustain=1.0, mod_release=1.0,
                      car_shape=0.0, car_coarse=0.0, car_fine=0.5, car_feedback=0.0,
                      car_attack=1.0, car_decay=5.0, car_sustain=0.75, car_release=1.5, volume=0.8)

    def set_param(self, i, x, from_automation):
        if 18 <= i <= 23:
            self.set_common_param(i - 18, x, from_automation)
        elif 0 <= i < 18:
            self.p[FM_FIELDS[i]] = time_curve(x) if i in FM_TIMES else x


class FmVoice(Voice):
    def __init__(self, owner):
        super().__init__(owner)
        self.mod_env, self.car_env = Envelope(self.engine), Envelope(self.engine)
        self.mod_phase = self.car_phase = self.mod_out = self.car_out = 0.0

    def note_on(self, note, velocity, detune, pan):
        super().note_on(note, velocity, detune, pan)
        self.mod_phase = self.car_phase = self.engine.next_random()
        p = self.owner.p
        self.mod_env.start(p['mod_attack'], p['mod_decay'], p['mod_sustain'], p['mod_release'])
        self.car_env.start(p['car_attack'], p['car_decay'], p['car_sustain'], p['car_release'])
        self.mod_out = self.car_out = 0.0

    def release(self):
        self.mod_env.begin_release()
        self.car_env.begin_release()

    def render(self, bufs, pos, frames):
        o, p, rate = self.owner, self.owner.p, self.engine.sample_rate
        vibrato_step = o.vibrato_rate / rate
        depth = f32(p['depth'] ** 2)
        gain = f32((p['volume'] * f32(0.4)) ** 2)
        left_gain, right_gain = pan_gains(self.pan)
        base_pitch = (self.detune + self.note) + 24 * o.pitch_bend
        ratio_m = frequency_ratio(p['mod_coarse'], p['mod_fine'])
        ratio_c = frequency_ratio(p['car_coarse'], p['car_fine'])
        left, right = bufs[0], bufs[1]
        for i in range(pos, pos + frames):
            a_m = (self.mod_phase / rate) * 2 * P + 0.5 * p['mod_feedback'] ** 2 * self.mod_out
            w_m = exact_sin(a_m) + p['mod_shape'] * harmonic_shape(a_m)
            self.mod_out = self.mod_env.value() * w_m * 13.25
            a_c = ((self.car_phase / rate) * 2 * P + 13.25 * 0.5 * p['car_feedback'] ** 2 * self.car_out
                   + depth * self.mod_out)
            w_c = exact_sin(a_c) + p['car_shape'] * harmonic_shape(a_c)
            self.car_out = self.car_env.value() * w_c
            s = self.car_out * gain
            left[i] = f32(left[i] + s * left_gain)
            right[i] = f32(right[i] + s * right_gain)
            self.car_env.advance()
            if self.car_env.stage == FINISHED:
                self.active = False
                return
            pitch = base_pitch + o.vibrato_depth * exact_sin(self.vibrato_phase)
            f = 440 * exact_pow(2.0, (pitch - 69) * SEMITONE)
            self.mod_phase += f * ratio_m
            self.car_phase += f * ratio_c
            self.vibrato_phase += vibrato_step
            self.mod_env.advance()


# ---------------------------------------------------------------------------
# Analog synth: band-limited oscillators and noise through a state-variable filter


class BandLimitedOscillator:
    """Two trains of sinc impulses summed in a leaky integrator: a sawtooth
    (shape 0), a pulse (shape 1) or a blend. Phase is in samples."""

    def __init__(self, phase):
        self.phase, self.integrator = phase, 0.0

    def step(self, shape, pulse_offset, note, rate):
        half = (rate * 0.5) / (440 * exact_pow(2.0, (note - 69) * SEMITONE))
        dc = -0.498 / half
        period = 2 * half
        phase2 = math.fmod(self.phase + pulse_offset * period, period)
        self.phase = math.fmod(self.phase + 1, period)
        d1 = period - self.phase if self.phase > half else self.phase
        d2 = period - phase2 if phase2 > half else phase2
        t1, t2 = max(d1 * P, 1e-7), max(d2 * P, 1e-7)
        self.integrator = (exact_sin(t1) / t1 + ((1 - shape) * dc + 0.998 * self.integrator)
                           - shape * exact_sin(t2) / t2)
        return self.integrator


LOW_PASS, HIGH_PASS, BAND_PASS, NOTCH = range(4)


class StateVariableFilter:
    """Two integrators ticked twice per sample (on the midpoint and on the sample)."""

    def __init__(self):
        self.mode, self.cutoff, self.damping = LOW_PASS, 0.0, 0.0
        self.previous = self.low = self.band = 0.0
        self.freq_coef = self.damp_coef = 0.0

    def process(self, x, rate):
        self.freq_coef = f32(1.5 * exact_sin(self.cutoff * P * 0.5 / rate))
        self.damp_coef = self.damping
        y1 = f32(self._tick(f32((x + self.previous) * 0.5)))
        y2 = self._tick(x)
        self.previous = x
        return f32((y2 + y1) * 0.5)

    def _tick(self, x):
        self.low = f32(self.low + self.freq_coef * self.band)
        high = (x - self.band) * self.damp_coef - self.low  # the input enters scaled by the damping
        self.band = f32(self.band + self.freq_coef * high)
        if self.mode == HIGH_PASS:
            return high
        if self.mode == BAND_PASS:
            return self.band
        if self.mode == NOTCH:
            return high + self.low
        return self.low


class AnalogSynth(Instrument):
    def __init__(self, engine):
        super().__init__(engine, AnalogVoice)
        # per oscillator: shape, pulse offset (1 - width), level, coarse, fine
        self.osc = [[0.0, 0.5, 1.0, 0.0, 0.0], [0.0, 0.5, 0.0, 0.0, 0.0], [0.0, 0.5, 0.0, 0.0, 0.0]]
        self.noise = 0.0
        self.filter_mode, self.cutoff, self.damping, self.env_amount = LOW_PASS, 19980.0, 1.0, 0.5
        # amp attack, decay, sustain, release; filter attack, decay, sustain, release
        self.env = [1.0, 5.0, 0.5, 1.5, 1.0, 5.0, 1.0, 1.5]
        self.volume = 0.5

    def set_param(self, i, x, from_automation):
        if 0 <= i < 15:
            k, j = divmod(i, 5)
            self.osc[k][j] = f32(1 - x) if j == 1 else x
        elif i == 15:
            self.noise = x
        elif i == 16:
            self.filter_mode = int_param(x * 3.0, from_automation)
        elif i == 17:
            self.cutoff = f32(19980 * x ** 2 + 20)
        elif i == 18:
            self.damping = f32(1 - x)
        elif i == 19:
            self.env_amount = x
        elif 20 <= i <= 27:
            j = i - 20
            self.env[j] = x if j in (2, 6) else time_curve(x)
        elif i == 28:
            self.volume = x
        elif 29 <= i <= 34:
            self.set_common_param(i - 29, x, from_automation)


class AnalogVoice(Voice):
    def __init__(self, owner):
        super().__init__(owner)
        self.amp_env, self.filter_env = Envelope(self.engine), Envelope(self.engine)
        self.filter = StateVariableFilter()
        # Start phases drawn while the synth is built: up to about +-6.26 samples.
        self.oscillators = [BandLimitedOscillator((self.engine.next_random() * 2.0) * P) for _ in range(3)]

    def note_on(self, note, velocity, detune, pan):
        super().note_on(note, velocity, detune, pan)
        e = self.owner.env
        self.amp_env.start(e[0], e[1], e[2], e[3])
        self.filter_env.start(e[4], e[5], e[6], e[7])

    def release(self):
        self.amp_env.begin_release()
        self.filter_env.begin_release()

    def render(self, bufs, pos, frames):
        o, rate = self.owner, self.engine.sample_rate
        self.filter.mode, self.filter.damping = o.filter_mode, o.damping
        vibrato_step = o.vibrato_rate / rate
        gain = f32(-16 * (f32(0.4) * o.volume) ** 2)  # the voice adds its signal inverted
        left_gain, right_gain = pan_gains(self.pan)
        offsets = [math.floor(o.osc[k][3] * f32(24.99)) + o.osc[k][4] for k in range(3)]
        levels = [f32(o.osc[k][2] ** 2) for k in range(3)]
        noise = f32(o.noise ** 2)
        left, right = bufs[0], bufs[1]
        for i in range(pos, pos + frames):
            c = self.filter_env.value() * 19980 * (2 * o.env_amount - 1) + o.cutoff
            self.filter.cutoff = f32(min(max(c, 0.0), 19980.0))
            pitch = exact_sin(self.vibrato_phase) * o.vibrato_depth + (self.detune + self.note) + o.pitch_bend * 24
            s = 0.0
            for k in range(3):
                if levels[k] > 0:  # a silent oscillator is not stepped
                    shape, offset = o.osc[k][0], o.osc[k][1]
                    x = self.oscillators[k].step(shape, offset, pitch + offsets[k], rate) * levels[k]
                    s = f32(x + s) if k > 0 else f32(x)
            if noise > 0:
                s = f32(s + noise * self.engine.next_random())
            v = self.amp_env.value() * self.filter.process(s, rate) * gain
            left[i] = f32(left[i] + v * left_gain)
            right[i] = f32(right[i] + v * right_gain)
            self.amp_env.advance()
            if self.amp_env.stage == FINISHED:
                self.active = False
                return
            self.vibrato_phase += vibrato_step
            self.filter_env.advance()


# ---------------------------------------------------------------------------
# Sampler: one decoded recording, one stored sample per output frame


class Sampler(Instrument):
    def __init__(self, engine, decode_gsm):
        super().__init__(engine, SamplerVoice)
        self.decode_gsm = decode_gsm
        self.samples = []

    def load_block(self, block):
        if not block:
            return
        compressed_size = struct.unpack_from('<i', block, 0)[0]
        extra = struct.unpack_from('<H', block, 24)[0]
        data = block[26 + extra:26 + extra + compressed_size]
        self.samples = [v / 32768.0 for v in self.decode_gsm(data)][:100000]


class SamplerVoice(Voice):
    def note_on(self, note, velocity, detune, pan):
        super().note_on(note, velocity, detune, pan)
        self.position = 0

    def render(self, bufs, pos, frames):
        samples = self.owner.samples
        for i in range(pos, pos + frames):
            if self.position >= len(samples):
                self.active = False
                return
            s = samples[self.position]
            bufs[0][i] = f32(bufs[0][i] + s)
            bufs[1][i] = f32(bufs[1][i] + s)
            self.position += 1


# ---------------------------------------------------------------------------
# Effects


class Distortion(Device):
    def __init__(self, engine):
        super().__init__(engine)
        self.shape, self.drive, self.level, self.fold, self.mix = 0, 0.2, 0.8, 0.0, 1.0

    def set_param(self, i, x, from_automation):
        if i == 0:
            self.drive = x
        elif i == 1:
            self.level = x
        elif i == 2:
            self.fold = x
        elif i == 3:
            self.mix = x
        elif i == 4:
            self.shape = int_param(2 * x, from_automation)

    def render(self, bufs, frames):
        k = f32(0.2)
        g = f32(1 - (k - self.drive)) if self.drive < k else f32(5 * (5 * (self.drive - k)) ** 2 + 1)
        for buf in bufs[:2]:
            for i in range(frames):
                s = buf[i] / self.level
                y = g * s
                if self.shape == 0:  # fold back beyond +-1
                    if self.fold > 0:
                        if y < -1:
                            y = self.fold * (-1 - y) - 1
                        elif y > 1:
                            y = self.fold * (1 - y) + 1
                elif self.shape == 1:  # extra gain
                    y = y * f32(3.141592) * 0.5
                elif self.shape == 2:  # cube
                    y = y ** 3
                y = min(max(y, -1.0), 1.0)
                buf[i] = f32((1 - self.mix) * s + self.mix * self.level * y)


HIGHPASS_FORM, LOWPASS_FORM, PEAKING_FORM = 'hp', 'lp', 'peak'


class Biquad:
    def __init__(self, form):
        self.form = form
        self.frequency, self.q, self.gain = 1000.0, 1.0, 0.0
        self.dirty = True
        self.x1 = self.x2 = self.y1 = self.y2 = 0.0

    def _coefficients(self, rate):
        w = self.frequency * f32(6.283184) / rate
        alpha = exact_sin(w) / (self.q + self.q)
        if self.form == PEAKING_FORM:
            a = 10 ** (self.gain * f32(0.025))
            cw = exact_cos(f32(w))
            alpha = f32(alpha)
            a0 = 1 + alpha / a
            b = [(1 + alpha * a) / a0, -2 * cw / a0, (1 - alpha * a) / a0]
            feedback = [-2 * cw / a0, (1 - alpha / a) / a0]
        else:
            cw = exact_cos(w)
            a0 = 1 + alpha
            if self.form == LOWPASS_FORM:
                b = [0.5 * (1 - cw) / a0, (1 - cw) / a0, 0.5 * (1 - cw) / a0]
            else:
                b = [0.5 * (1 + cw) / a0, -(1 + cw) / a0, 0.5 * (1 + cw) / a0]
            feedback = [-2 * cw / a0, (1 - alpha) / a0]
        self.b0, self.b1, self.b2 = (f32(v) for v in b)
        self.a1, self.a2 = (f32(v) for v in feedback)

    def process(self, x, rate):
        if self.dirty:
            self._coefficients(rate)
            self.dirty = False
        y = self.b0 * x + self.b1 * self.x1 + self.b2 * self.x2 - self.a1 * self.y1 - self.a2 * self.y2
        self.x2, self.x1 = self.x1, x
        if abs(self.y1) <= f32(1e-7):  # flush a tiny previous output as it moves on
            self.y1 = 0.0
        self.y2, self.y1 = self.y1, f32(y)
        return self.y1


def frequency_param(x):
    return f32(x * (19980 * x) + 20)


def gain_param(x):
    return f32((x + x - 1) * 24)


def q_param(x):
    if x < 0.5:
        return f32(2 * x * f32(0.66999996) + f32(0.33))
    return f32(2 * (x - 0.5) * 11 + 1)


class Equalizer(Device):
    """Low cut, three peaking bands (left out at exactly 0 dB), high cut."""

    FREQUENCY, GAIN, Q = (0, 2, 5, 8, 11), (3, 6, 9), (1, 4, 7, 10, 12)

    def __init__(self, engine):
        super().__init__(engine)
        self.v = [20.0, 1.0, 1000.0, 0.0, 1.0, 3000.0, 0.0, 1.0, 7000.0, 0.0, 1.0, 20000.0, 1.0]
        forms = [HIGHPASS_FORM, PEAKING_FORM, PEAKING_FORM, PEAKING_FORM, LOWPASS_FORM]
        self.sections = [[Biquad(form) for _ in range(2)] for form in forms]

    def set_param(self, i, x, from_automation):
        if i in self.FREQUENCY:
            self.v[i] = frequency_param(x)
        elif i in self.GAIN:
            self.v[i] = gain_param(x)
        elif i in self.Q:
            self.v[i] = q_param(x)

    def render(self, bufs, frames):
        v = self.v
        settings = [(v[0], v[1], 0.0), (v[2], v[4], v[3]), (v[5], v[7], v[6]), (v[8], v[10], v[9]),
                    (v[11], v[12], 0.0)]
        for stage, (frequency, q, gain) in enumerate(settings):
            for side in self.sections[stage]:
                side.frequency, side.q, side.gain, side.dirty = frequency, q, gain, True
        rate = self.engine.sample_rate
        runs = [True, v[3] != 0, v[6] != 0, v[9] != 0, True]
        for c in range(2):
            buf = bufs[c]
            for i in range(frames):
                x = buf[i]
                for stage in range(5):
                    if runs[stage]:
                        x = self.sections[stage][c].process(x, rate)
                buf[i] = x


class Crusher(Device):
    def __init__(self, engine):
        super().__init__(engine)
        self.bits, self.rate_reduction, self.mix = 0.0, 0.0, 1.0
        self.phase, self.held = [0.0, 0.0], [0.0, 0.0]

    def set_param(self, i, x, from_automation):
        if i == 0:
            self.bits = x
        elif i == 1:
            self.rate_reduction = x
        elif i == 2:
            self.mix = x

    def render(self, bufs, frames):
        step = f32(1 / exact_pow(2.0, (1 - self.bits) * 15 + 1))
        inc = f32((1 - self.rate_reduction) ** 2)
        for c in range(2):
            buf = bufs[c]
            for i in range(frames):
                x = buf[i]
                p = self.phase[c] + inc
                self.phase[c] = f32(p)
                if p >= 1:  # take a new value
                    self.phase[c] = f32(p - 1)
                    self.held[c] = f32(math.floor(x / step + 0.5) * step)
                buf[i] = f32((1 - self.mix) * x + self.mix * self.held[c])


FM_SYNTH, ANALOG_SYNTH, SAMPLER, DISTORTION, EQUALIZER, CRUSHER = range(6)


# ---------------------------------------------------------------------------
# Song and channels


class AutomationLane:
    """Evaluated once per block at the block's first frame."""

    def __init__(self, device, parameter, points):
        self.device, self.parameter, self.points = device, parameter, points
        self.position = self.cursor = 0

    def apply(self, frames):
        pts = self.points
        while self.cursor < len(pts) and pts[self.cursor][0] <= self.position:
            self.cursor += 1
        if self.cursor == len(pts):
            value = pts[-1][1]
        elif self.cursor == 0:
            value = pts[0][1]
        else:
            (t0, v0), (t1, v1) = pts[self.cursor - 1], pts[self.cursor]
            x = (self.position - t0) / (t1 - t0)
            value = (1 - x) * v0 + x * v1
        self.device.set_param(self.parameter, f32(value), True)
        self.position += frames


class Channel:
    def __init__(self, song, desc):
        engine = song.engine
        self.song, self.gain, self.routes = song, desc['gain'], desc['routes']
        self.buffers = [[0.0] * song.rate for _ in range(4)]
        self.devices = []
        for kind, block in desc['devices']:
            if kind == SAMPLER:
                device = Sampler(engine, song.decode_gsm)
            else:
                device = [FmSynth, AnalogSynth, None, Distortion, Equalizer, Crusher][kind](engine)
            engine.sample_rate = float(song.rate)
            device.load_block(block)
            self.devices.append(device)
        self.events = desc['events']  # (time, kind, note, velocity)
        self.lanes = [AutomationLane(self.devices[d], p, pts) for d, p, pts in desc['lanes']]
        self.event_cursor = self.position = 0

    def process(self, frames):
        while self.event_cursor < len(self.events):
            time, kind, note, velocity = self.events[self.event_cursor]
            offset = time - self.position
            if offset >= frames:
                break
            for d in self.devices:
                if kind == 0:
                    d.note_on(note, velocity, offset)
                elif kind == 1:
                    d.note_off(note, offset)
            self.event_cursor += 1
        for lane in self.lanes:
            lane.apply(frames)
        for buf in self.buffers:
            buf[:frames] = [0.0] * frames
        for source, target, gain in self.routes:
            src = self.song.channels[source].buffers
            for k in range(2):
                dst = self.buffers[target + k]
                for i in range(frames):
                    dst[i] = f32(dst[i] + src[k][i] * gain)
        for d in self.devices:
            d.render(self.buffers, frames)
        if self.gain != 1.0:
            for buf in self.buffers:
                for i in range(frames):
                    buf[i] = f32(buf[i] * self.gain)
        self.position += frames


class Song:
    """desc: {'rate', 'channels': [{'gain', 'routes', 'devices': [(type, block bytes)],
    'events', 'lanes': [(device index, parameter, [(time, value)])]}]}."""

    def __init__(self, desc, decode_gsm=None):
        self.engine = Engine()
        self.rate = desc['rate']
        self.decode_gsm = decode_gsm
        self.channels = []
        for c in desc['channels']:
            self.channels.append(Channel(self, c))
        self.engine.random_state = 1  # playback draws the sequence from its start

    def render_output(self, frames):
        """Advances every channel and returns the master pair and its 16-bit samples."""
        for c in self.channels:
            c.process(frames)
        left, right = self.channels[-1].buffers[0][:frames], self.channels[-1].buffers[1][:frames]
        pcm = []
        for a, b in zip(left, right):
            pcm += [to_pcm16(a), to_pcm16(b)]
        return left, right, pcm
