// Threads for one call of the engine: `threads - 1` workers beside the
// calling thread, started by the call and joined before it returns. Work is
// handed out as items of a range; the calling thread takes items too and,
// between them (and while it waits for the workers), polls for a stop
// request about every 0.1 s, so that `interrupted` only ever runs on it.
#pragma once
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "buffer.h"

namespace talvo {
namespace data {

// The stop requests of a call: a flag any thread may set, and a function
// only the calling thread may run.
class StopPoll {
public:
    StopPoll(const volatile int32_t* cancel, int32_t (*interrupted)(void*), void* context);
    // Polls now if the last poll is 0.1 s old (or `now` is set); true when
    // asked to stop (and from then on).
    bool stop_requested(bool now = false);
    bool stopped() const { return stopped_; }

private:
    const volatile int32_t* cancel_;
    int32_t (*interrupted_)(void*);
    void* context_;
    std::chrono::steady_clock::time_point last_;
    bool stopped_ = false;
};

class WorkerPool {
public:
    // Starts up to threads - 1 workers; fewer if the system refuses more.
    explicit WorkerPool(int32_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads taking part, the calling thread included; worker indices run
    // 0 .. size() - 1, the calling thread being size() - 1.
    int32_t size() const { return started_ + 1; }

    // Runs work(context, item, worker) for every item in [0, count), spread
    // over the threads. Returns false when `poll` asked to stop: no item is
    // started after that, the running ones finish, and none is left running.
    using Work = void (*)(void* context, int64_t item, int32_t worker);
    bool run(int64_t count, Work work, void* context, StopPoll& poll);

    template <class F>
    bool for_each(int64_t count, F& f, StopPoll& poll) {
        return run(count, [](void* c, int64_t item, int32_t worker) { (*static_cast<F*>(c))(item, worker); }, &f,
                   poll);
    }

private:
    static void* worker_main(void* self);
    void take_items(int32_t worker);

    Buffer<pthread_t> workers_;
    int32_t started_ = 0;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    uint64_t generation_ = 0;
    bool shutdown_ = false;
    int32_t busy_ = 0;  // workers still on the current run
    std::atomic<int32_t> next_id_{0};

    // The current run.
    Work work_ = nullptr;
    void* context_ = nullptr;
    int64_t count_ = 0;
    std::atomic<int64_t> next_{0};
    std::atomic<bool> stop_{false};
};

}  // namespace data
}  // namespace talvo
