"""The Python package over the C interface renders as the command line does and drives a song live."""
import os
import struct
import subprocess
import tempfile
import unittest

import numpy as np

import synthplay

BUILD = os.environ["SYNTHPLAY_BUILD_DIR"]
PROGRAM = os.path.join(BUILD, "synthplay")
EMBEDDED = os.path.join(BUILD, "song.bin")

TEXT = """title "Python test"
tempo 120
rate 44100
channel keys
  device FmSynth
  note @0 60 @20000
channel master
  route keys
"""


def wav_data(path):
    """The data chunk of a RIFF WAVE file."""
    with open(path, "rb") as f:
        riff = f.read()
    at = 12
    while at < len(riff):
        kind, size = riff[at:at + 4], struct.unpack("<I", riff[at + 4:at + 8])[0]
        if kind == b"data":
            return riff[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


class RenderMatchesTheCommandLine(unittest.TestCase):
    def cli(self, *arguments):
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "out.wav")
            subprocess.run([PROGRAM, "render", "-q", *arguments, "-o", out], check=True)
            return wav_data(out)

    def test_float_samples_of_a_file_and_a_text(self):
        expected = np.frombuffer(self.cli(EMBEDDED, "--seconds", "1.5", "--float"), dtype="<f4").reshape(-1, 2)
        got = synthplay.render(EMBEDDED, seconds=1.5, threads=2)
        self.assertEqual(got.dtype, np.float32)
        self.assertEqual(got.shape, expected.shape)
        self.assertTrue(np.array_equal(got, expected))

        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "t.txt")
            with open(path, "w") as f:
                f.write(TEXT)
            expected = np.frombuffer(self.cli(path, "--float"), dtype="<f4").reshape(-1, 2)
        got = synthplay.render(TEXT)  # text in a string; default length: last event + 3 s
        self.assertTrue(np.array_equal(got, expected))

    def test_sixteen_bit_in_pieces(self):
        expected = np.frombuffer(self.cli(EMBEDDED, "--frames", "50000"), dtype="<i2").reshape(-1, 2)
        with synthplay.Song(EMBEDDED) as song:
            got = np.concatenate([song.render_s16(n) for n in (1000, 17, 48983)])
            self.assertEqual(song.position, 50000)
        self.assertTrue(np.array_equal(got, expected))


class SongCalls(unittest.TestCase):
    def test_metadata_control_and_errors(self):
        song = synthplay.Song(TEXT.replace("  note @0 60 @20000\n", ""), block_frames=512)
        self.assertEqual(song.title, "Python test")
        self.assertEqual(len(song.channels), 2)  # named where the song carries names
        self.assertEqual(song.devices(0), ["FmSynth"])
        self.assertEqual(song.rate, 44100)
        self.assertEqual(song.block_frames, 512)
        self.assertEqual(song.labels(0), [""])
        info = song.channel_info(1)
        self.assertEqual((info["events"], info["lanes"], [r[0] for r in info["routes"]]), (0, 0, [0]))
        self.assertIn("unisonVoices", song.params(0, 0))
        song.set_param(0, 0, "modulationDepth", 0.25)
        self.assertAlmostEqual(song.get_param(0, 0, "modulationDepth"), 0.25)

        quiet = song.render(512)
        self.assertFalse(quiet.any())
        song.note_on(0, 60, 100, offset=10)
        loud = song.render(512)
        self.assertFalse(loud[:10].any())
        self.assertTrue(loud[10:].any())
        self.assertGreater(song.levels()[0], 0.0)
        song.mute(1)
        self.assertTrue(song.muted(1))
        self.assertFalse(song.render(512).any())
        master, outputs = song.render_channels(700)
        self.assertEqual(len(outputs), 2)
        self.assertTrue(outputs[0].any())  # the muted master hides the channel's own sound
        self.assertFalse(master.any())

        with self.assertRaises(synthplay.Error) as caught:
            song.note_on(0, 256)
        self.assertIn("note 256", str(caught.exception))
        with self.assertRaises(synthplay.Error):
            song.get_param(0, 0, "noSuchKnob")
        with self.assertRaises(synthplay.Error) as caught:
            synthplay.Song("tempo 120\nrate 44100\nchannel\n  device Harp\n", name="bad.txt")
        self.assertIn("bad.txt:4:10:", str(caught.exception))

    def test_a_python_sample_resolver(self):
        text = "tempo 120\nrate 44100\nchannel\n  device Sampler\n    sample \"hit\"\n  on @0 60\nchannel\n  route 0\n"
        asked = []

        def resolve(name):
            asked.append(name)
            return np.linspace(-0.5, 0.5, 4000, dtype=np.float32), 22050

        audio = synthplay.render(text, seconds=0.2, resolve_sample=resolve)
        self.assertEqual(asked, ["hit"])
        self.assertTrue(audio.any())
        with self.assertRaises(synthplay.Error) as caught:
            synthplay.Song(text, resolve_sample=lambda name: 1 / 0)
        self.assertIn("division by zero", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
