// An owned, aligned array that reports a failed allocation instead of
// throwing (the engine turns that into Outcome::memory).
#pragma once
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace talvo {
namespace data {

template <class T>
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { std::free(data_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // count elements, 64-byte aligned, zeroed; false when memory is short.
    bool allocate(size_t count) {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        if (count == 0) return true;
        void* p = nullptr;
        if (count > (~size_t{0}) / sizeof(T) - 64 || posix_memalign(&p, 64, count * sizeof(T)) != 0) return false;
        std::memset(p, 0, count * sizeof(T));
        data_ = static_cast<T*>(p);
        size_ = count;
        return true;
    }
    T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace data
}  // namespace talvo
