// talvo_file_kernel: one whole run, fileset to kernel file, as the file
// benchmark (run.sh) times it beside PLINK 1.9: the .fam and .bim counted,
// the .bed read block by block through the kernel engine, the n x n kernel
// written as doubles (like PLINK's "bin" output).
//
//   talvo_file_kernel PREFIX OUT.bin [--threads=T] [--kernel=ibs|weighted|interaction]
//                     [--missing=pairwise|mean|drop|error]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"

namespace {

int64_t count_lines(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    int64_t lines = 0;
    char buf[1 << 16];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0)
        for (size_t b = 0; b < got; ++b) lines += buf[b] == '\n';
    std::fclose(f);
    return lines;
}

// The .bed's rows, read with pread, a run of consecutive markers at a time.
class BedRows final : public talvo::data::PackedRows {
public:
    BedRows(const std::string& path, int64_t n, int64_t m) : n_(n), m_(m), fd_(open(path.c_str(), O_RDONLY)) {
        if (fd_ < 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
    }
    ~BedRows() override { close(fd_); }
    int64_t individuals() const override { return n_; }
    int64_t markers() const override { return m_; }
    bool read(const int64_t* markers, int64_t count, uint8_t* out, talvo::data::Failure* failure) override {
        const int64_t bytes = (n_ + 3) / 4;
        for (int64_t j = 0; j < count;) {
            int64_t run = 1;
            while (j + run < count && markers[j + run] == markers[j] + run) ++run;
            const size_t want = static_cast<size_t>(run * bytes);
            size_t done = 0;
            while (done < want) {
                const ssize_t r = pread(fd_, out + j * bytes + static_cast<int64_t>(done), want - done,
                                        3 + markers[j] * bytes + static_cast<int64_t>(done));
                if (r <= 0) {
                    std::snprintf(failure->message, sizeof failure->message, "cannot read the .bed");
                    return false;
                }
                done += static_cast<size_t>(r);
            }
            j += run;
        }
        return true;
    }

private:
    int64_t n_, m_;
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PREFIX OUT.bin [--threads=T] [--kernel=ibs|weighted|interaction] "
                             "[--missing=pairwise|mean|drop|error]\n", argv[0]);
        return 2;
    }
    const std::string prefix = argv[1];
    talvo::data::Request rq;
    rq.missing = talvo::data::MissingPolicy::pairwise;
    for (int a = 3; a < argc; ++a) {
        const char* v = std::strchr(argv[a], '=');
        if (v == nullptr) continue;
        ++v;
        if (std::strncmp(argv[a], "--threads=", 10) == 0) rq.threads = std::atoi(v);
        if (std::strncmp(argv[a], "--kernel=", 9) == 0)
            rq.kind = std::strcmp(v, "weighted") == 0      ? talvo::data::KernelKind::weighted_ibs
                      : std::strcmp(v, "interaction") == 0 ? talvo::data::KernelKind::interaction
                                                           : talvo::data::KernelKind::ibs;
        if (std::strncmp(argv[a], "--missing=", 10) == 0)
            rq.missing = std::strcmp(v, "mean") == 0    ? talvo::data::MissingPolicy::mean
                         : std::strcmp(v, "drop") == 0  ? talvo::data::MissingPolicy::drop
                         : std::strcmp(v, "error") == 0 ? talvo::data::MissingPolicy::error
                                                        : talvo::data::MissingPolicy::pairwise;
    }
    const int64_t n = count_lines(prefix + ".fam"), m = count_lines(prefix + ".bim");
    BedRows rows(prefix + ".bed", n, m);
    std::vector<double> kernel(static_cast<size_t>(n * n));
    rq.rows = &rows;
    rq.kernel = kernel.data();
    talvo::data::Report report;
    talvo::data::Failure failure;
    const talvo::data::Outcome o = talvo::data::compute_kernel(rq, &report, &failure);
    if (o != talvo::data::Outcome::ok) {
        std::fprintf(stderr, "kernel failed (outcome %d): %s\n", static_cast<int>(o), failure.message);
        return 1;
    }
    FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(kernel.data(), sizeof(double), kernel.size(), out) != kernel.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(stderr, "%lld x %lld, %s copy, %d threads, %lld blocks read\n", static_cast<long long>(n),
                 static_cast<long long>(m), talvo::path_name(report.path), report.threads,
                 static_cast<long long>(report.blocks));
    return 0;
}
