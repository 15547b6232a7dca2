/* Renders a song to a 16-bit stereo WAV file with libsynthplay and stdio alone.
 * Usage: render_wav SONG OUT.wav [SECONDS]
 * Without SECONDS it renders to the song's last event plus 3 s, as `synthplay render` does. */
#include <stdio.h>
#include <stdlib.h>

#include <synthplay/synthplay.h>

static void put16(FILE* f, unsigned v) { fputc(v & 0xff, f); fputc((v >> 8) & 0xff, f); }
static void put32(FILE* f, unsigned long v) { put16(f, v & 0xffff); put16(f, (v >> 16) & 0xffff); }

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: render_wav SONG OUT.wav [SECONDS]\n");
        return 2;
    }
    sp_song* song = sp_song_new();
    if (!song || sp_song_load_file(song, argv[1], NULL) != SP_OK) {
        fprintf(stderr, "render_wav: %s\n", sp_last_error());
        sp_song_free(song);
        return 1;
    }
    const long rate = sp_song_rate(song);
    const long long frames = argc > 3 ? (long long)(atof(argv[3]) * rate + 0.5) : sp_song_length(song) + 3 * rate;
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror(argv[2]);
        sp_song_free(song);
        return 1;
    }
    const unsigned long dataBytes = (unsigned long)frames * 4;
    fputs("RIFF", out);
    put32(out, 36 + dataBytes);
    fputs("WAVEfmt ", out);
    put32(out, 16);
    put16(out, 1);  /* PCM */
    put16(out, 2);  /* stereo */
    put32(out, (unsigned long)rate);
    put32(out, (unsigned long)rate * 4);
    put16(out, 4);
    put16(out, 16);
    fputs("data", out);
    put32(out, dataBytes);

    int16_t block[2 * 4096];
    for (long long done = 0; done < frames;) {
        const int64_t n = frames - done < 4096 ? frames - done : 4096;
        if (sp_song_render_s16(song, block, n) != n) {
            fprintf(stderr, "render_wav: %s\n", sp_song_error(song));
            return 1;
        }
        for (int64_t i = 0; i < 2 * n; ++i) put16(out, (uint16_t)block[i]);
        done += n;
    }
    sp_song_free(song);
    return fclose(out) == 0 ? 0 : 1;
}
