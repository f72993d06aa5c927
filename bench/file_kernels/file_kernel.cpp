// talvo_file_kernel: one whole run, fileset to kernel file, as the file
// benchmark (run.sh) times it beside PLINK 1.9, through the data layer's C
// API as the packages call it: talvo_open_plink (the .fam and .bim read and
// checked), talvo_kernel_source (the .bed read block by block through the
// kernel engine), then the n x n kernel written as doubles (like PLINK's
// "bin" output).
//
//   talvo_file_kernel PREFIX OUT.bin [--threads=T] [--kernel=ibs|weighted|interaction]
//                     [--missing=pairwise|mean|drop|error]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "talvo_data.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PREFIX OUT.bin [--threads=T] [--kernel=ibs|weighted|interaction] "
                             "[--missing=pairwise|mean|drop|error]\n", argv[0]);
        return 2;
    }
    talvo_host host = {TALVO_DIALECT_PYTHON, 1, nullptr, nullptr, nullptr};
    talvo_kernel_options options;
    std::memset(&options, 0, sizeof options);
    options.kernel = TALVO_KERNEL_IBS;
    options.missing = TALVO_MISSING_PAIRWISE;
    for (int a = 3; a < argc; ++a) {
        const char* v = std::strchr(argv[a], '=');
        if (v == nullptr) continue;
        ++v;
        if (std::strncmp(argv[a], "--threads=", 10) == 0) host.threads = std::atoi(v);
        if (std::strncmp(argv[a], "--kernel=", 9) == 0)
            options.kernel = std::strcmp(v, "weighted") == 0      ? TALVO_KERNEL_WEIGHTED_IBS
                             : std::strcmp(v, "interaction") == 0 ? TALVO_KERNEL_INTERACTION
                                                                  : TALVO_KERNEL_IBS;
        if (std::strncmp(argv[a], "--missing=", 10) == 0)
            options.missing = std::strcmp(v, "mean") == 0    ? TALVO_MISSING_MEAN
                              : std::strcmp(v, "drop") == 0  ? TALVO_MISSING_DROP
                              : std::strcmp(v, "error") == 0 ? TALVO_MISSING_ERROR
                                                             : TALVO_MISSING_PAIRWISE;
    }
    talvo_status status;
    talvo_source* source = nullptr;
    if (talvo_open_plink(argv[1], &host, &source, &status) != TALVO_OK) {
        std::fprintf(stderr, "%s\n", status.message);
        return 1;
    }
    const int64_t n = talvo_source_individuals(source), m = talvo_source_markers(source);
    std::vector<double> kernel(static_cast<size_t>(n * n));
    talvo_kernel_report report;
    std::memset(&report, 0, sizeof report);
    if (talvo_kernel_source(source, nullptr, &options, kernel.data(), &report, &host, &status) != TALVO_OK) {
        std::fprintf(stderr, "%s\n", status.message);
        return 1;
    }
    talvo_source_close(source);
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(kernel.data(), sizeof(double), kernel.size(), out) != kernel.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(stderr, "%lld x %lld, copy %d, %d threads\n", static_cast<long long>(n), static_cast<long long>(m),
                 report.path, report.threads);
    return 0;
}
