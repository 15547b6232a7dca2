// Page texts of the console front end (placeholder wording, final layout).
#include "data/pages.h"

namespace synthplay {

const std::array<std::string_view, kPageCount> kPages = {
    // 1: title box, credits, prompt.
    "+------------------------------+\n"
    "| synthplay                    |\n"
    "+------------------------------+\n"
    "|       (placeholder subtitle) |\n"
    "+------------------------------+\n"
    "\n"
    " music: placeholder credit\n"
    " code: placeholder credit\n"
    "\n"
    "\n"
    "\n"
    "                         [space]\n",

    // 2..6: prose.
    "Placeholder page two.\n"
    "\n"
    "The song you hear is rendered\n"
    "while it plays, one short span at\n"
    "a time, a second ahead of the\n"
    "speakers.\n"
    "\n"
    "This text will be replaced by the\n"
    "final wording.\n"
    "\n"
    "\n"
    "                         [space]\n",

    "Placeholder page three.\n"
    "\n"
    "Twenty mixer channels feed each\n"
    "other down to one master pair.\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "                         [space]\n",

    "Placeholder page four.\n"
    "\n"
    "Two operators, one bending the\n"
    "phase of the other.\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "                         [space]\n",

    "Placeholder page five.\n"
    "\n"
    "Three oscillators through a\n"
    "resonant filter.\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "                         [space]\n",

    "Placeholder page six.\n"
    "\n"
    "Space turns the page, Escape ends\n"
    "the program.\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "                         [space]\n",

    // 7: one credit line, no prompt.
    " placeholder closing credit\n",

    // 8: a blank screen.
    "",
};

const std::string_view kFarewell = "Placeholder farewell.\n";

}  // namespace synthplay
