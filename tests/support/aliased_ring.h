// An array of many gigabytes whose pages all share one small block of real
// memory: the block is mapped again and again, so element i shares its
// storage with every element a multiple of the block away. A loop that
// writes the whole array in order leaves in it the values of its last
// block's worth of elements, at their own places. It reserves the block and
// the page tables only (32 MiB for 16 GiB).
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace talvo_test {

template <class T>
class AliasedRing {
public:
    static constexpr size_t kBlockBytes = size_t{2} << 20;
    static constexpr int64_t kBlockElements = static_cast<int64_t>(kBlockBytes / sizeof(T));

    explicit AliasedRing(int64_t count) {
        bytes_ = (static_cast<size_t>(count) * sizeof(T) + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        fd_ = memfd_create("talvo-test-ring", 0);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(kBlockBytes)) != 0) return;
        void* p = mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return;
        base_ = static_cast<unsigned char*>(p);
        for (size_t at = 0; at < bytes_; at += kBlockBytes)
            if (mmap(base_ + at, kBlockBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd_, 0) == MAP_FAILED)
                return;
        data_ = reinterpret_cast<T*>(base_);
    }
    ~AliasedRing() {
        if (base_) munmap(base_, bytes_);
        if (fd_ >= 0) close(fd_);
    }
    AliasedRing(const AliasedRing&) = delete;
    AliasedRing& operator=(const AliasedRing&) = delete;

    bool mapped() const { return data_ != nullptr; }
    T* data() { return data_; }
    T& operator[](int64_t i) { return data_[i]; }

private:
    size_t bytes_ = 0;
    int fd_ = -1;
    unsigned char* base_ = nullptr;
    T* data_ = nullptr;
};

}  // namespace talvo_test
