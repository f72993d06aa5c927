// Counts the process's heap operations while armed.
//
// Normally malloc, calloc, realloc, free, the aligned allocators and every
// operator new/delete are replaced in the test binary itself, which takes
// precedence over the C library for every module of the process, the
// dlopen'ed talvo.so included. Under a sanitizer, which owns the allocator,
// its malloc/free hooks count instead.
#pragma once

namespace talvo_test {

class HeapCounter {
public:
    HeapCounter();   // arms
    ~HeapCounter();  // disarms
    long operations() const;  // heap operations since arming, on any thread
};

}  // namespace talvo_test
