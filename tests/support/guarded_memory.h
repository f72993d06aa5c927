// Arrays fenced by inaccessible pages, so that any read or write just outside
// them faults at once; they can also be made read-only, so that a stray write
// to an input faults.
//
// The array sits flush against the guard page after it (Fence::after) or the
// one before it (Fence::before); tests use both to catch overruns at either
// end.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace talvo_test {

enum class Fence { after, before };

template <class T>
class GuardedArray {
public:
    explicit GuardedArray(size_t count, Fence fence = Fence::after) : count_(count) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(T);
        data_pages_ = (bytes + page_ - 1) / page_;
        if (data_pages_ == 0) data_pages_ = 1;
        total_ = (data_pages_ + 2) * page_;
        void* p = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) { std::perror("mmap"); std::abort(); }
        base_ = static_cast<unsigned char*>(p);
        protect(PROT_READ | PROT_WRITE);
        unsigned char* first = base_ + page_;
        unsigned char* start = fence == Fence::after ? first + data_pages_ * page_ - bytes : first;
        // Keep the element type's alignment (a size that is not a multiple of
        // the page leaves the array's end a few bytes short of the fence).
        start -= reinterpret_cast<uintptr_t>(start) % alignof(T);
        data_ = reinterpret_cast<T*>(start);
    }
    ~GuardedArray() { munmap(base_, total_); }
    GuardedArray(const GuardedArray&) = delete;
    GuardedArray& operator=(const GuardedArray&) = delete;

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return count_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    void make_read_only() { protect(PROT_READ); }
    void make_writable() { protect(PROT_READ | PROT_WRITE); }

private:
    void protect(int prot) {
        if (mprotect(base_ + page_, data_pages_ * page_, prot) != 0) {
            std::perror("mprotect");
            std::abort();
        }
    }

    size_t count_;
    size_t page_ = 0, data_pages_ = 0, total_ = 0;
    unsigned char* base_ = nullptr;
    T* data_ = nullptr;
};

}  // namespace talvo_test
