/* Plays one channel's instrument with notes sent through libsynthplay, as a
 * keyboard or a game would, and writes the result as raw 16-bit stereo.
 * Usage: live_notes SONG CHANNEL OUT.raw
 * An arpeggio of eight notes, each 5000 frames apart and 4000 long, sent just
 * before the render call whose frames hold it, at its offset in that call. */
#include <stdio.h>
#include <stdlib.h>

#include <synthplay/synthplay.h>

enum { kCall = 1024, kNotes = 8, kSpacing = 5000, kLength = 4000 };
static const int kMelody[kNotes] = {60, 64, 67, 72, 71, 67, 64, 62};

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: live_notes SONG CHANNEL OUT.raw\n");
        return 2;
    }
    sp_song* song = sp_song_new();
    if (!song || sp_song_load_file(song, argv[1], NULL) != SP_OK) {
        fprintf(stderr, "live_notes: %s\n", sp_last_error());
        sp_song_free(song);
        return 1;
    }
    const int channel = atoi(argv[2]);
    FILE* out = fopen(argv[3], "wb");
    if (!out) {
        perror(argv[3]);
        sp_song_free(song);
        return 1;
    }
    const int64_t total = (int64_t)kNotes * kSpacing + sp_song_rate(song);  /* a second of release */
    int16_t block[2 * kCall];
    for (int64_t at = 0; at < total; at += kCall) {
        /* The note-ons and note-offs due in this call, at their offsets. */
        for (int k = 0; k < kNotes; ++k) {
            const int64_t on = (int64_t)k * kSpacing, off = on + kLength;
            int status = SP_OK;
            if (on >= at && on < at + kCall) status = sp_song_note_on(song, channel, kMelody[k], 100, on - at);
            if (status == SP_OK && off >= at && off < at + kCall) status = sp_song_note_off(song, channel, kMelody[k], off - at);
            if (status != SP_OK) {
                fprintf(stderr, "live_notes: %s\n", sp_song_error(song));
                return 1;
            }
        }
        const int64_t n = total - at < kCall ? total - at : kCall;
        if (sp_song_render_s16(song, block, n) != n) {
            fprintf(stderr, "live_notes: %s\n", sp_song_error(song));
            return 1;
        }
        for (int64_t i = 0; i < 2 * n; ++i) {
            fputc(block[i] & 0xff, out);
            fputc((block[i] >> 8) & 0xff, out);
        }
    }
    sp_song_free(song);
    return fclose(out) == 0 ? 0 : 1;
}
