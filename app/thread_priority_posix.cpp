// Thread priorities as nice values of single threads (Linux gives each thread its own).
#include "app/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace synthplay {

namespace {

// Low enough that a busy background render hardly delays the ordinary threads.
constexpr int kBackgroundNice = 10;

}  // namespace

std::int64_t currentThreadId() { return ::gettid(); }

void lowerThisThreadPriority() { ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice); }

void restoreThreadPriority(std::int64_t threadId) { ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), 0); }

}  // namespace synthplay
