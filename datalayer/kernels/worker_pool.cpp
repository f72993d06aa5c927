// Threads of one engine call (worker_pool.h).
#include "worker_pool.h"

namespace talvo {
namespace data {

namespace {
// Serves both as the least gap between two polls and as the longest sleep of the calling thread
// while it waits for workers.
constexpr std::chrono::milliseconds kPollInterval{100};
}  // namespace

// The clock starts at construction, so a poll without `now` looks at neither the flag nor the
// function during the first 100 ms.
StopPoll::StopPoll(const volatile int32_t* cancel, int32_t (*interrupted)(void*), void* context)
    : cancel_(cancel), interrupted_(interrupted), context_(context), last_(std::chrono::steady_clock::now()) {}

bool StopPoll::stop_requested(bool now) {
    if (stopped_) return true;
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - last_ < kPollInterval) return false;
    last_ = t;
    // Another thread sets the flag while this one reads it: an atomic load
    // (relaxed: it orders nothing else), so that the two are no data race.
    if (cancel_ != nullptr && __atomic_load_n(cancel_, __ATOMIC_RELAXED) != 0) stopped_ = true;
    if (!stopped_ && interrupted_ != nullptr && interrupted_(context_) != 0) stopped_ = true;
    return stopped_;
}

WorkerPool::WorkerPool(int32_t threads) {
    const int32_t wanted = threads > 1 ? threads - 1 : 0;
    // Without workers, by request or because the allocation failed, started_ stays 0 and run does
    // every item on the calling thread.
    if (wanted == 0 || !workers_.allocate(static_cast<size_t>(wanted))) return;
    while (started_ < wanted &&
           pthread_create(&workers_[static_cast<size_t>(started_)], nullptr, &WorkerPool::worker_main, this) == 0)
        ++started_;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so that a worker which has just tested its wait condition cannot
        // miss the notification and sleep on through the join.
        shutdown_ = true;
    }
    start_.notify_all();
    for (int32_t t = 0; t < started_; ++t) pthread_join(workers_[static_cast<size_t>(t)], nullptr);
}

void* WorkerPool::worker_main(void* self) {
    auto* pool = static_cast<WorkerPool*>(self);
    // Ids follow the order in which workers arrive, 0 to started_ - 1, which leaves started_ for
    // the calling thread.
    const int32_t worker = pool->next_id_.fetch_add(1);
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(pool->mutex_);
            // Comparing generations lets a worker that starts late still join a run already
            // announced, and makes a spurious wake harmless.
            pool->start_.wait(lock, [&] { return pool->shutdown_ || pool->generation_ != seen; });
            if (pool->shutdown_) return nullptr;
            seen = pool->generation_;
        }
        pool->take_items(worker);
        {
            std::lock_guard<std::mutex> lock(pool->mutex_);
            --pool->busy_;
        }
        pool->done_.notify_all();
    }
}

void WorkerPool::take_items(int32_t worker) {
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) return;
        const int64_t item = next_.fetch_add(1, std::memory_order_relaxed);
        // next_ may pass count_, by one step per thread; the next run resets it.
        if (item >= count_) return;
        work_(context_, item, worker);
    }
}

bool WorkerPool::run(int64_t count, Work work, void* context, StopPoll& poll) {
    if (poll.stop_requested()) return false;
    if (count <= 0) return true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = work;
        context_ = context;
        count_ = count;
        next_.store(0);
        stop_.store(false);
        // Counts every worker, even one that will find no item left, since each must report back
        // before the run's fields may change.
        busy_ = started_;
        ++generation_;
    }
    start_.notify_all();
    const int32_t me = size() - 1;
    for (;;) {
        if (poll.stop_requested()) {
            stop_.store(true);
            break;
        }
        const int64_t item = next_.fetch_add(1, std::memory_order_relaxed);
        if (item >= count) break;
        work(context, item, me);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // Needed after a stop as well: running items still use the caller's context, which for_each
    // points at the caller's own object.
    while (busy_ > 0) {
        done_.wait_for(lock, kPollInterval);
        if (busy_ > 0 && !stop_.load()) {
            // Unlocked while polling, so that workers can lower busy_ however long interrupted_
            // takes.
            lock.unlock();
            if (poll.stop_requested()) stop_.store(true);
            lock.lock();
        }
    }
    return !poll.stopped();
}

}  // namespace data
}  // namespace talvo
