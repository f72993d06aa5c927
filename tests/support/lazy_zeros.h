// An array of zeros that costs only the pages written to: a private
// anonymous mapping that reserves no memory. Pages never written read as
// zero; with huge pages (where the system offers them) such reads map the
// one huge zero page, so gigabytes of zeros are read at cache speed.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace talvo_test {

template <class T>
class LazyZeros {
public:
    explicit LazyZeros(int64_t count) : bytes_(static_cast<size_t>(count) * sizeof(T)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;  // e.g. strict overcommit accounting
        madvise(p, bytes_, MADV_HUGEPAGE);
        data_ = static_cast<T*>(p);
    }
    ~LazyZeros() {
        if (data_) munmap(data_, bytes_);
    }
    LazyZeros(const LazyZeros&) = delete;
    LazyZeros& operator=(const LazyZeros&) = delete;

    bool mapped() const { return data_ != nullptr; }
    T* data() { return data_; }
    T& operator[](int64_t i) { return data_[i]; }

private:
    size_t bytes_;
    T* data_ = nullptr;
};

}  // namespace talvo_test

#define SKIP_UNLESS_MAPPED(array)                                                         \
    if (!(array).mapped())                                                                \
    GTEST_SKIP() << "cannot map gigabytes without reserving memory here (an address-"     \
                    "space limit, or vm.overcommit_memory=2)"
