// The built talvo shared library, loaded the way a host loads it: dlopen by
// path, the three functions resolved by name.
#pragma once
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifndef TALVO_LIBRARY_PATH
#error "TALVO_LIBRARY_PATH must name the built shared library"
#endif

namespace talvo_test {

using PairKernelFn = void (*)(const int32_t*, const int32_t*, const int32_t*, double*);
using WeightedKernelFn = void (*)(const int32_t*, const int32_t*, const int32_t*,
                                  const int32_t*, double*, double*);

// Opens the library in the constructor and resolves the kernels through resolve(), so a
// constructed instance has three non-null function pointers; a failed step prints the dlerror text
// and aborts the process. The pointers are usable only while handle_ is open, which for the shared
// instance from get() lasts until static destruction at exit.
class TalvoLibrary {
public:
    TalvoLibrary() {
        // RTLD_NOW makes an unresolved function symbol fail here rather than at its first call;
        // RTLD_LOCAL keeps the library's symbols out of later symbol lookups.
        handle_ = dlopen(TALVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) fail(dlerror());
        ibs = reinterpret_cast<PairKernelFn>(resolve("Kernel_IBS"));
        weighted = reinterpret_cast<WeightedKernelFn>(resolve("Kernel_IBS_Weight"));
        interaction = reinterpret_cast<PairKernelFn>(resolve("Kernel_2wayIX"));
    }
    ~TalvoLibrary() { dlclose(handle_); }
    // A copy would hold the same handle_ and call dlclose on it again.
    TalvoLibrary(const TalvoLibrary&) = delete;
    TalvoLibrary& operator=(const TalvoLibrary&) = delete;

    // One loaded copy for the whole test binary.
    static const TalvoLibrary& get() {
        static TalvoLibrary library;
        return library;
    }

    PairKernelFn ibs = nullptr;
    WeightedKernelFn weighted = nullptr;
    PairKernelFn interaction = nullptr;

private:
    void* resolve(const char* name) {
        void* p = dlsym(handle_, name);
        if (!p) fail(dlerror());
        return p;
    }
    [[noreturn]] static void fail(const char* why) {
        std::fprintf(stderr, "cannot load %s: %s\n", TALVO_LIBRARY_PATH, why ? why : "?");
        std::abort();
    }
    void* handle_ = nullptr;
};

}  // namespace talvo_test
