// Links every cross-built library and calls each once; run under Wine by check_deps.sh.
#include <SDL.h>
#include <fftw3.h>
#include <gsm.h>
#include <png.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Counted by check and read by main for the exit status, so one failed check does not stop the
// ones after it.
int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// A sine of amplitude 8000 stepping 0.05 radians per sample, which stays well inside the range of
// short.
std::vector<short> tone(int frames) {
  std::vector<short> samples(frames);
  for (int i = 0; i < frames; ++i) {
    samples[i] = static_cast<short>(8000.0 * std::sin(i * 0.05));
  }
  return samples;
}

// Writes the tone in a container/codec and reads it back: a lossless one must
// give the same samples, a lossy one the same length.
void roundTrip(const char* path, int format, bool lossless, int rate = 44100) {
  // A tenth of a second: 4410 frames at 44100 Hz, or 4800 at the 48000 Hz used for Opus.
  const int frames = rate / 10;
  const std::vector<short> samples = tone(frames);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = format;
  SNDFILE* out = sf_open(path, SFM_WRITE, &info);
  check(out != nullptr, std::string("sndfile opens ") + path + " for writing" +
                            (out ? "" : std::string(": ") + sf_strerror(nullptr)));
  if (!out) return;
  sf_writef_short(out, samples.data(), frames);
  sf_close(out);

  SF_INFO readInfo{};
  SNDFILE* in = sf_open(path, SFM_READ, &readInfo);
  check(in != nullptr, std::string("sndfile reads ") + path + " back");
  if (!in) return;
  // The buffer has room for twice the written frames, so a lossy codec that returns extra frames
  // is measured rather than cut off.
  std::vector<short> back(frames * 2);
  const sf_count_t got = sf_readf_short(in, back.data(), frames * 2);
  sf_close(in);
  if (lossless) {
    check(got == frames && std::memcmp(back.data(), samples.data(), frames * sizeof(short)) == 0,
          std::string(path) + " gives the same samples back");
  } else {
    // A lossy codec passes when more than half the frames come back. For 4410 frames that means
    // more than 2205.
    check(got > frames / 2, std::string(path) + " gives about as many frames back (" +
                                std::to_string(got) + ")");
  }
}

void checkSndfile() {
  char version[64];
  sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);
  std::printf("     %s\n", version);
  roundTrip("check.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true);
  roundTrip("check.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false);
  roundTrip("check.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 48000);
  roundTrip("check.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false);
  roundTrip("check-gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, false);
}

void checkGsm() {
  // A tone through the encoder and the decoder comes back with about its
  // energy (the codec is lossy, and the first frames settle its state).
  gsm coder = gsm_create();
  check(coder != nullptr, "gsm_create");
  if (!coder) return;
  // GSM works on 160-sample frames, so 20 frames encode 3200 tone samples.
  const int frameSize = 160, frames = 20;
  const std::vector<short> input = tone(frameSize * frames);
  double inEnergy = 0, outEnergy = 0;
  bool decoded = true;
  for (int f = 0; f < frames; ++f) {
    gsm_signal in[frameSize], out[frameSize];
    std::memcpy(in, &input[f * frameSize], sizeof in);
    gsm_frame frame;
    gsm_encode(coder, in, frame);
    decoded = decoded && gsm_decode(coder, frame, out) == 0;
    // Only frames 10 to 19 count toward the energies, so the codec's settling in the first half
    // does not skew the ratio.
    if (f < frames / 2) continue;
    for (int i = 0; i < frameSize; ++i) {
      inEnergy += double(in[i]) * in[i];
      outEnergy += double(out[i]) * out[i];
    }
  }
  const double ratio = outEnergy / inEnergy;
  // Passes when the decoded energy is within a factor of four of the input's, and only if every
  // decode returned 0.
  check(decoded && ratio > 0.25 && ratio < 4.0,
        "gsm gives a tone back with " + std::to_string(ratio) + " of its energy");
  gsm_destroy(coder);
}

void checkSoxr() {
  // 4800 frames at 48 kHz resample to 4800 × 44100 / 48000 = 4410 frames. The output buffer is
  // twice the input, so that count is never limited by room.
  const size_t inFrames = 4800;
  std::vector<float> in(inFrames);
  for (size_t i = 0; i < inFrames; ++i) in[i] = static_cast<float>(std::sin(i * 0.01));
  std::vector<float> out(inFrames * 2);
  size_t done = 0;
  const soxr_error_t error =
      soxr_oneshot(48000, 44100, 1, in.data(), inFrames, nullptr, out.data(), out.size(), &done,
                   nullptr, nullptr, nullptr);
  check(!error && done == 4410, "soxr resamples 4800 frames at 48 kHz to " + std::to_string(done) +
                                    " at 44.1 kHz" + (error ? std::string(": ") + error : ""));
}

void checkFftw() {
  // A real transform of 64 points gives 64 / 2 + 1 = 33 complex bins.
  const int n = 64;
  double* input = fftw_alloc_real(n);
  fftw_complex* output = fftw_alloc_complex(n / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(n, input, output, FFTW_ESTIMATE);
  // Four whole cycles over 64 samples put all the energy in bin 4. FFTW does not normalise, so
  // that bin's real part is n/2 = 32 and bin 3 is near zero.
  for (int i = 0; i < n; ++i) input[i] = std::cos(2 * M_PI * 4 * i / n);
  fftw_execute(plan);
  check(std::fabs(output[4][0] - n / 2.0) < 1e-9 && std::fabs(output[3][0]) < 1e-9,
        "fftw finds a cosine in bin 4");
  fftw_destroy_plan(plan);
  fftw_free(input);
  fftw_free(output);
}

void checkPng() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 4;
  image.format = PNG_FORMAT_GRAY;
  // A 4×4 gray image needs 16 bytes. Only the first four are given and the rest are zero. A row
  // stride of 0 lets libpng work it out from the width.
  const unsigned char pixels[16] = {0, 64, 128, 255};
  check(png_image_write_to_file(&image, "check.png", 0, pixels, 0, nullptr) != 0,
        "libpng writes check.png");
}

void checkSdl() {
  // Lets SDL_Init run from an ordinary main rather than one SDL supplies.
  SDL_SetMainReady();
  const bool started = SDL_Init(SDL_INIT_AUDIO) == 0;
  check(started, std::string("SDL_Init(SDL_INIT_AUDIO)") + (started ? "" : ": ") +
                     (started ? "" : SDL_GetError()));
  if (!started) return;
  // An argument of 0 asks for playback devices, not capture devices.
  std::printf("     SDL audio driver %s, %d output devices\n", SDL_GetCurrentAudioDriver(),
              SDL_GetNumAudioDevices(0));
  SDL_Quit();
}

}  // namespace

// Every check runs and prints its line in turn. The exit status is 1 if any of them failed.
int main() {
  checkSndfile();
  checkGsm();
  checkSoxr();
  checkFftw();
  checkPng();
  checkSdl();
  std::printf("%s\n", failures ? "some checks failed" : "all checks passed");
  return failures ? 1 : 0;
}
