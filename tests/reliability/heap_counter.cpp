/*
 * Feeds every intercepted heap call of the process into one counter, which moves only while armed.
 * A HeapCounter object resets and arms it, and its destructor disarms it. Calls arrive through
 * sanitizer hooks in a sanitized build, and otherwise through replacements of the C allocation
 * functions and of operator new and delete, which count first and then forward to glibc's own
 * allocator.
 */
#include "heap_counter.h"

#include <atomic>
#include <cstddef>
#include <new>

namespace talvo_test {
namespace {

// Process-wide state shared by all HeapCounter objects: constructing a second one while the first
// lives restarts the count for both.
std::atomic<bool> armed{false};
std::atomic<long> counted{0};

// Runs inside malloc and free, so it must not allocate: in the replacing build that would re-enter
// it. Relaxed order is enough for a tally, since no other data is published through it.
void note() {
    if (armed.load(std::memory_order_relaxed)) counted.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

HeapCounter::HeapCounter() {
    // Reset before arming; the other way round, operations counted in between would be lost.
    counted.store(0);
    armed.store(true);
}
HeapCounter::~HeapCounter() { armed.store(false); }
long HeapCounter::operations() const { return counted.load(); }

}  // namespace talvo_test

#if defined(TALVO_TEST_SANITIZED)

#include <sanitizer/allocator_interface.h>

namespace {

void on_malloc(const volatile void*, size_t) { talvo_test::note(); }
void on_free(const volatile void*) { talvo_test::note(); }

// Installed before main, so every allocation of the test is seen.
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

}  // namespace

#else

extern "C" {
// glibc's internal names for its allocator. Forwarding to them, not to the public names, keeps the
// replacements below from calling themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void* __libc_pvalloc(size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    talvo_test::note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    talvo_test::note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    talvo_test::note();
    return __libc_realloc(p, size);
}
// Counted before the pointer is looked at, so free(NULL) is an operation too.
void free(void* p) {
    talvo_test::note();
    __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
    talvo_test::note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    talvo_test::note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    talvo_test::note();
    void* p = __libc_memalign(alignment, size);
    // The error is returned, as posix_memalign reports it, and *out is left untouched.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(size_t size) {
    talvo_test::note();
    return __libc_valloc(size);
}
void* pvalloc(size_t size) {
    talvo_test::note();
    return __libc_pvalloc(size);
}
}  // extern "C"

// Every operator new and delete, counted even when the C++ run-time would not
// route them through malloc.
namespace {
// Goes straight to __libc_malloc, so one new counts once, not again in malloc. A size of 0 becomes
// 1 because operator new must give a non-null pointer even then.
void* allocate(size_t size) {
    talvo_test::note();
    return __libc_malloc(size ? size : 1);
}
void* allocate_aligned(size_t size, std::align_val_t alignment) {
    talvo_test::note();
    return __libc_memalign(static_cast<size_t>(alignment), size ? size : 1);
}
// Serves plain and aligned blocks alike, as __libc_free takes both; the size and alignment passed
// to operator delete are therefore dropped.
void release(void* p) {
    talvo_test::note();
    __libc_free(p);
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return allocate_aligned(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, a);
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, a);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

#endif
