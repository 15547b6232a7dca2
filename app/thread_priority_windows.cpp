// Thread priorities through SetThreadPriority; another thread is reached through OpenThread.
#include "app/thread_priority.h"

#include <windows.h>

namespace synthplay {

std::int64_t currentThreadId() { return GetCurrentThreadId(); }

// Two steps below normal: a busy background render hardly delays the ordinary threads.
void lowerThisThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

void restoreThreadPriority(std::int64_t threadId) {
    const HANDLE thread = OpenThread(THREAD_SET_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(threadId));
    if (thread == nullptr) return;
    SetThreadPriority(thread, THREAD_PRIORITY_NORMAL);
    CloseHandle(thread);
}

}  // namespace synthplay
