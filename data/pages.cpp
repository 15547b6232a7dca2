// Page texts of the console front end and the farewell line.
#include "data/pages.h"

namespace synthplay {

// Adjacent literals join into one text per page, and each view points into static storage, so it
// stays valid for the whole run. The list gives eight pages: if kPageCount is larger, the pages
// past the list are empty views; if it is smaller, the initializer does not compile. Every line is
// broken by hand with its own newline. Pages 1 to 6 each end on the same indented [space] prompt,
// and page 7 is its credit line alone.
const std::array<std::string_view, kPageCount> kPages = {
    // 1: title box, credits, prompt.
    "+------------------------------+\n"
    "| Amber Static                 |\n"
    "+------------------------------+\n"
    "|   (played live by synthplay) |\n"
    "+------------------------------+\n"
    "\n"
    " music: written for this synth\n"
    " sound: computed live, note by note\n"
    "\n"
    "\n"
    "\n"
    "                         [space]\n",

    // 2: the song.
    "Amber Static is ninety bars in\n"
    "A minor at 102 beats a minute,\n"
    "three and a half minutes long.\n"
    "\n"
    "It opens on a drone and a soft\n"
    "arpeggio, builds into a groove,\n"
    "sings a lead over it, falls to a\n"
    "breakdown of bells, comes back\n"
    "fuller, and ends as the mix bus\n"
    "slows the last chord to a stop.\n"
    "\n"
    "                         [space]\n",

    // 3: how it is made.
    "Nothing you hear was recorded:\n"
    "every sample is computed as the\n"
    "song plays, a second ahead of the\n"
    "speakers, from forty-odd kilobytes\n"
    "of notes, settings and two drum\n"
    "sounds packed by a speech codec.\n"
    "\n"
    "The same song gives the same\n"
    "samples, bit for bit, each time\n"
    "it is played.\n"
    "\n"
    "                         [space]\n",

    // 4: the mixer.
    "Twenty channels make the mix:\n"
    "twelve play notes, five play\n"
    "drums, one gathers the drums, one\n"
    "gathers it all, and the last one\n"
    "is the master.\n"
    "\n"
    "Each runs a chain of devices: an\n"
    "instrument, then distortions,\n"
    "equalizers and crushers that\n"
    "grind the sound down.\n"
    "\n"
    "                         [space]\n",

    // 5: the instruments.
    "The FM synth lets one sine wave\n"
    "bend the phase of another: bells,\n"
    "plucks, brass and the risers.\n"
    "\n"
    "The analog synth mixes three\n"
    "oscillators and noise through a\n"
    "resonant filter: bass, pads, the\n"
    "lead and every hi-hat.\n"
    "\n"
    "The sampler plays kick and snare.\n"
    "\n"
    "                         [space]\n",

    // 6: the text and the keys.
    "The song is written as text, one\n"
    "note to a line, and compiled into\n"
    "the program when it is built.\n"
    "\n"
    "The music plays on while you\n"
    "read. After the last chord the\n"
    "player waits in silence.\n"
    "\n"
    "Space turns the page. Escape ends\n"
    "the program.\n"
    "\n"
    "                         [space]\n",

    // 7: one credit line, no prompt.
    " Amber Static, made and played by synthplay\n",

    // 8: a blank screen.
    "",
};

// Kept apart from the page list, so it takes no page number and is not counted in kPageCount. Like
// the pages, it ends in a newline and views a literal in static storage.
const std::string_view kFarewell = "Thanks for listening.\n";

}  // namespace synthplay
