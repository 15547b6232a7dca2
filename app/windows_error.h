// The text of a Windows error code, in UTF-8, for messages.
#pragma once

#include <string>

namespace synthplay {

// "Access is denied." without its full stop or line end, from the system's own
// messages; "error N" where it has none.
std::string windowsErrorText(unsigned long code);

}  // namespace synthplay
