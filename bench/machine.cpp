#include "machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "timing.h"

namespace bench {

namespace {

std::string cpuinfo_field(const char* key) {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, std::strlen(key), key) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return {};
}

// A chain of dependent register adds retires one add per cycle on every x86
// core, so timing a long chain gives the clock the core actually runs at
// (turbo included), which a virtual machine's reported figure may not.
double measure_hz() {
#if defined(__x86_64__)
    const long loops = 4000000;
    const double adds_per_loop = 64;
    double best = 0;
    for (int trial = 0; trial < 5; ++trial) {
        unsigned long x = 0;
        const double t = time_once([&] {
            for (long i = 0; i < loops; ++i)
                asm volatile(".rept 64\n\taddq $1, %0\n\t.endr" : "+r"(x));
        });
        const double hz = static_cast<double>(loops) * adds_per_loop / t;
        if (hz > best) best = hz;
    }
    return best;
#else
    return 0;
#endif
}

}  // namespace

Machine describe_machine() {
    Machine m;
    m.cpu_model = cpuinfo_field("model name");
    if (m.cpu_model.empty()) m.cpu_model = "unknown CPU";
    m.cores_online = static_cast<int>(std::thread::hardware_concurrency());
    const std::string mhz = cpuinfo_field("cpu MHz");
    if (!mhz.empty()) m.reported_hz = std::strtod(mhz.c_str(), nullptr) * 1e6;
    m.measured_hz = measure_hz();
    return m;
}

double memset_seconds(double* buffer, size_t count, int byte) {
    const size_t bytes = count * sizeof(double);
    std::memset(buffer, byte ^ 0xff, bytes);
    const Timing t = time_repeated([&] {
        std::memset(buffer, byte, bytes);
        // The buffer escapes, so the stores cannot be dropped.
        asm volatile("" : : "r"(buffer) : "memory");
    });
    return t.seconds;
}

}  // namespace bench
