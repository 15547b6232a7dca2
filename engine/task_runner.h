// The engine's view of a set of threads: run one piece of work on each of them and wait.
#pragma once

namespace synthplay {

// Implemented by the platform layer, which owns the threads. The engine hands it
// a plain function and a context pointer, so a pass allocates nothing.
class TaskRunner {
public:
    using Work = void (*)(void* context, int thread);

    virtual ~TaskRunner() = default;

    // The number of threads run() uses, the calling thread included (at least 1).
    virtual int threadCount() const = 0;

    // Calls work(context, t) once for every t in 0 .. threadCount() − 1, t = 0 on
    // the calling thread, and returns when every call has returned.
    virtual void run(Work work, void* context) = 0;
};

}  // namespace synthplay
