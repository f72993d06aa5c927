// The machine the benchmark runs on: CPU model, cores and clock.
#pragma once
#include <string>

namespace bench {

struct Machine {
    std::string cpu_model;
    int cores_online = 0;
    double reported_hz = 0;  // what the kernel reports (/proc/cpuinfo), 0 if unknown
    double measured_hz = 0;  // timed on a chain of dependent one-cycle adds, 0 if unknown
    double hz() const { return measured_hz > 0 ? measured_hz : reported_hz; }
    const char* hz_source() const { return measured_hz > 0 ? "measured" : "reported"; }
};

Machine describe_machine();

// The time to write `count` doubles with memset of `byte`: the floor for
// any kernel, which must store every element of its matrix. The buffer is
// written once before timing so that page faults are not counted. Zeros
// (byte 0) can be much faster to store than anything else, and a kernel
// matrix is never all zeros: a non-zero byte gives the floor of a real one.
double memset_seconds(double* buffer, size_t count, int byte = 0);

}  // namespace bench
