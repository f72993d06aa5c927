// The benchmark's results and the tables it prints (Markdown, so that they
// can be pasted into the documentation as they are).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "genotypes.h"
#include "kernels.h"
#include "machine.h"
#include "peers.h"

namespace bench {

// One kernel at one shape of the main table.
struct Measurement {
    const KernelInfo* kernel;
    const Shape* shape;
    double literal_seconds;  // for the full shape (scaled when literal_rows < N)
    int32_t literal_rows;
    double library_seconds;
    int library_reps;
    talvo::Path path;
    bool same_bits;  // the library's values equal the literal path's, bit for bit
    double memset_seconds;
    const char* peer_name;  // nullptr when the kernel has no peer
    PeerRun peer;
};

// The library call at the window shape with N or M doubled.
struct ScalingRow {
    const KernelInfo* kernel;
    int32_t n, m;
    double seconds;
};

// The literal path at the window shape timed in full beside its scaled value.
struct ScalingCheck {
    const KernelInfo* kernel;
    int32_t rows;
    double full_seconds, scaled_seconds;
};

void print_machine(const Machine& machine, const std::string& command,
                   const std::string& source, uint64_t seed);
void print_shapes(const std::vector<const Shape*>& shapes);
void print_main_table(const std::vector<Measurement>& rows, const Machine& machine);
void print_targets(const std::vector<Measurement>& rows, const Machine& machine);
void print_peer_checks(const std::vector<Measurement>& rows);
void print_scaling(const std::vector<ScalingRow>& rows, const Machine& machine);
void print_scaling_check(const std::vector<ScalingCheck>& checks);

std::string format_seconds(double s);

}  // namespace bench
