/* Plays a song through an SDL2 audio callback with libsynthplay.
 * Usage: play_sdl SONG [SECONDS]
 * Plays to the song's last event plus 3 s, or for SECONDS. */
#include <stdio.h>
#include <stdlib.h>

#include <SDL.h>
#include <synthplay/synthplay.h>

/* The audio thread asks for the next frames; the song locks itself, so the
 * main thread may read the position (or play notes) meanwhile. */
static void fill(void* userdata, Uint8* stream, int bytes) {
    sp_song* song = userdata;
    if (sp_song_render_s16(song, (int16_t*)stream, bytes / 4) < 0) SDL_memset(stream, 0, (size_t)bytes);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: play_sdl SONG [SECONDS]\n");
        return 2;
    }
    sp_load_options options;
    sp_load_options_init(&options);
    options.render_threads = 2;
    sp_song* song = sp_song_new();
    if (!song || sp_song_load_file(song, argv[1], &options) != SP_OK) {
        fprintf(stderr, "play_sdl: %s\n", sp_last_error());
        sp_song_free(song);
        return 1;
    }
    const int rate = sp_song_rate(song);
    const int64_t end = argc > 2 ? (int64_t)(atof(argv[2]) * rate) : sp_song_length(song) + 3 * (int64_t)rate;
    printf("%s: %d channels at %d Hz\n", *sp_song_title(song) ? sp_song_title(song) : argv[1],
           sp_song_channel_count(song), rate);

    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "play_sdl: %s\n", SDL_GetError());
        sp_song_free(song);
        return 1;
    }
    SDL_AudioSpec want, have;
    SDL_zero(want);
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = fill;
    want.userdata = song;
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    if (device == 0) {
        fprintf(stderr, "play_sdl: %s\n", SDL_GetError());
        SDL_Quit();
        sp_song_free(song);
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);
    int64_t position = 0;
    while ((position = sp_song_position(song)) >= 0 && position < end) {
        printf("\r%6.1f s", (double)position / rate);
        fflush(stdout);
        SDL_Delay(100);
    }
    printf("\n");
    SDL_CloseAudioDevice(device);  /* waits for the callback to return */
    SDL_Quit();
    sp_song_free(song);
    return position >= 0 ? 0 : 1;
}
