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

// One copy of the fast paths, run directly, at one shape.
struct CopyRun {
    talvo::Path path;
    double seconds = 0;  // the fastest call
    int reps = 0;
    talvo::FastRun ran;      // what it did (Body::none: it declined, the literal steps ran)
    bool same_bits = false;  // its values equal the literal path's, bit for bit
};

// One kernel at one shape of the main table.
struct Measurement {
    const KernelInfo* kernel = nullptr;
    const Shape* shape = nullptr;
    double literal_seconds = 0;  // for the full shape (scaled when literal_rows < N)
    int32_t literal_rows = 0;
    double library_seconds = 0;
    int library_reps = 0;
    talvo::Path path = talvo::Path::literal;
    bool same_bits = false;  // the library's values equal the literal path's, bit for bit
    double memset_seconds = 0;   // memset of zeros over the N*N doubles
    double nonzero_seconds = 0;  // memset of a non-zero byte: the floor of a real kernel matrix
    const char* peer_name = nullptr;  // nullptr when the kernel has no peer
    PeerRun peer;
    std::vector<CopyRun> copies;  // every copy this CPU runs, narrowest first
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
void print_copies_table(const std::vector<Measurement>& rows, const Machine& machine);
void print_targets(const std::vector<Measurement>& rows, const Machine& machine);
void print_peer_checks(const std::vector<Measurement>& rows);
void print_scaling(const std::vector<ScalingRow>& rows, const Machine& machine);
void print_scaling_check(const std::vector<ScalingCheck>& checks);

std::string format_seconds(double s);

}  // namespace bench
