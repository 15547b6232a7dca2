// The synthplay program.
#include <cstdio>
#include <new>

#include "app/cli.h"
#include "app/console.h"

int main(int argc, char** argv) {
    // UTF-8 text and the screen's sequences reach the console; put back at exit.
    const synthplay::ConsoleSession console;
    // The commands report their own failures; this catches what escapes them
    // (an allocation failure while printing a message, say).
    try {
        return synthplay::runCli(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("synthplay: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "synthplay: %s\n", e.what());
    }
    return 1;
}
