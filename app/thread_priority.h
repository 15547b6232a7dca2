// Background threads: a priority below the audio and render threads, raised back to stop them quickly.
#pragma once

#include <cstdint>

namespace synthplay {

// The operating system's number for the calling thread, for restoreThreadPriority.
std::int64_t currentThreadId();

// Puts the calling thread below the ordinary priority: it then only uses time
// that the audio thread and the render threads leave, whose lateness is heard.
void lowerThisThreadPriority();

// Puts the thread `threadId` back at the ordinary priority: asked to stop on
// a busy machine, it would otherwise wait long for the processor to see that.
void restoreThreadPriority(std::int64_t threadId);

}  // namespace synthplay
