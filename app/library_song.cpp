// Loading a command's song through the C interface and reading its statuses as the commands report them.
#include "app/library_song.h"

#include <new>

#include "app/signals.h"

namespace synthplay {

namespace {

void blockStopSignals(void*) { StopSignals::blockInThisThread(); }

}  // namespace

// The constructor frees the song itself on failure, because the destructor does not run when a
// constructor throws.
LibrarySong::LibrarySong(const SongSource& source, int renderThreads) : song(sp_song_new()) {
    if (song == nullptr) throw std::bad_alloc();
    sp_load_options options;
    sp_load_options_init(&options);
    options.name = source.name().c_str();
    options.render_threads = renderThreads;
    const auto bytes = source.bytes();
    try {
        // The hook is set before the load, so any helper thread the load starts blocks the stop
        // signals.
        check(sp_song_set_thread_start(song, blockStopSignals, nullptr), "sp_song_set_thread_start");
        check(sp_song_load_memory(song, bytes.data(), bytes.size(), &options), "sp_song_load_memory");
    } catch (...) {
        sp_song_free(song);
        throw;
    }
}

std::int64_t LibrarySong::check(std::int64_t result, const char* function) const {
    if (result >= 0) return result;
    if (result == SP_ERROR_MEMORY) throw std::bad_alloc();
    std::string message = sp_song_error(song);
    const std::string prefix = std::string(function) + ": ";
    // Removes the library's leading "function: " only when the message starts with it; for
    // example, "sp_song_load_memory: demo: byte 12: …" becomes "demo: byte 12: …".
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    throw CommandError(kExitFailure, message);
}

std::string LibrarySong::check(const char* text, const char* function) const {
    // A NULL result goes through the status check under the internal-error code, so it reports the
    // library's message as a failed status does.
    if (text == nullptr) check(std::int64_t{SP_ERROR_INTERNAL}, function);
    return text;
}

}  // namespace synthplay
