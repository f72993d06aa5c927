// The peers on the same genotypes: PLINK 1.9 for the IBS kernel, numpy with
// OpenBLAS for the interaction kernel. Each run also checks that the peer's
// matrix agrees with talvo's.
#pragma once
#include <cstdint>
#include <string>

namespace bench {

struct PeerRun {
    bool ran = false;
    double seconds = 0;  // PLINK: its whole run; numpy: the three lines of the kernel
    std::string detail;  // what ran and how its matrix compares with talvo's
    // False when the peer ran otherwise than the comparison means (numpy on
    // another BLAS than OpenBLAS, or on more than one thread): its time is
    // shown but no target is judged on it.
    bool as_intended = true;
};

struct PeerInput {
    const std::string& dir;  // scratch directory for the exchanged files
    const char* shape;       // file name stem
    const int32_t* codes;
    int32_t n;
    int32_t m;
    const double* ours;  // talvo's matrix of the kernel the peer computes
};

// plink --bfile X --distance square ibs bin --threads 1, timed as a whole run.
PeerRun plink_ibs(const std::string& plink, const PeerInput& in);

// 1 + S + (S*S - Q)/2 with S = G G^T and Q = (G*G)(G*G)^T in float64, one
// BLAS thread, timed inside Python by the peer script.
PeerRun numpy_interaction(const std::string& python, const std::string& script,
                          const PeerInput& in);

}  // namespace bench
