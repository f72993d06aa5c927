/*
 * Puts a guard page and a stack in one mapping, runs the callback there on a new thread and
 * measures how deep it went. Painting has to precede the thread's start, and the scan has to fall
 * between the join and the unmapping. A setup step checked through fail ends the process.
 */
#include "small_stack.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace talvo_test {

namespace {

constexpr unsigned char kPaint = 0xa5;

// pthread_create carries one void*, so the callable travels by address; it stays valid because the
// caller joins before returning.
void* call_function(void* fn) {
    (*static_cast<const std::function<void()>*>(fn))();
    return nullptr;
}

[[noreturn]] void fail(const char* what) {
    std::perror(what);
    std::abort();
}

}  // namespace

size_t run_on_small_stack(const std::function<void()>& fn) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, page + kSmallStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) fail("mmap");
    unsigned char* guard = static_cast<unsigned char*>(mapping);
    unsigned char* stack = guard + page;
    if (mprotect(guard, page, PROT_NONE) != 0) fail("mprotect");
    // Painted, so the lowest byte the thread wrote shows how deep it went
    // (stacks grow down on every platform this runs on).
    std::memset(stack, kPaint, kSmallStackBytes);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (pthread_attr_setstack(&attr, stack, kSmallStackBytes) != 0) fail("pthread_attr_setstack");
    pthread_t thread;
    if (pthread_create(&thread, &attr, call_function, const_cast<std::function<void()>*>(&fn)) != 0)
        fail("pthread_create");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    // Scans up from the lowest address: a first changed byte at 60000 means 65536 - 60000 = 5536
    // bytes used.
    size_t untouched = 0;
    while (untouched < kSmallStackBytes && stack[untouched] == kPaint) ++untouched;
    munmap(mapping, page + kSmallStackBytes);
    return kSmallStackBytes - untouched;
}

}  // namespace talvo_test
