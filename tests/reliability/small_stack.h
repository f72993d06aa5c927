// Running a function on a thread whose whole stack is 64 KiB.
#pragma once
#include <cstddef>
#include <functional>

namespace talvo_test {

constexpr size_t kSmallStackBytes = 64 * 1024;

// Runs `fn` on a new thread with a kSmallStackBytes stack (the thread's own
// start-up data included) and an inaccessible page below it, so an overflow
// faults instead of running into other memory. Returns how many bytes of the
// stack were touched.
size_t run_on_small_stack(const std::function<void()>& fn);

}  // namespace talvo_test
