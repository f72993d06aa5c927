/*
 * Runs two outside programs on the benchmark's own genotypes and reports how long each took and
 * whether its N by N matrix agrees with the one passed in as ours. Both entry points write input
 * files under a stem built from dir and shape, start the program, judge its result, delete the
 * files and return a PeerRun. The PLINK matrix is read back and compared here, while the Python
 * script receives ours as a file and compares for itself. A failure leaves ran false and puts the
 * reason in detail.
 */
#include "peers.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "subprocess.h"
#include "timing.h"

namespace bench {

namespace {

bool write_file(const std::string& path, const void* data, size_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, bytes, f) == bytes;
    // fclose comes first in the expression so the file is closed even after a short write. Its
    // result counts because buffered bytes may reach the disk, or fail to, only at this point.
    return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, void* data, size_t bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // The extra fgetc must hit the end of the file, so a file longer than expected is refused just
    // as a short one is.
    const bool ok = std::fread(data, 1, bytes, f) == bytes && std::fgetc(f) == EOF;
    std::fclose(f);
    return ok;
}

// PLINK 1 binary fileset, SNP-major: per marker ceil(N/4) bytes, two bits per
// individual, low bits first; code 0 -> 00 (homozygous allele 1), 1 -> 10
// (heterozygous), 2 -> 11 (homozygous allele 2). No call is missing.
bool write_plink_fileset(const std::string& prefix, const PeerInput& in) {
    const size_t n = static_cast<size_t>(in.n), m = static_cast<size_t>(in.m);
    // Rounds up to whole bytes: 5 individuals take (5 + 3) / 4 = 2 bytes, and the unused high bits
    // stay zero.
    const size_t row_bytes = (n + 3) / 4;
    std::vector<unsigned char> bed(3 + row_bytes * m, 0);
    bed[0] = 0x6c, bed[1] = 0x1b, bed[2] = 0x01;
    static const unsigned char bits[3] = {0x0, 0x2, 0x3};
    for (size_t k = 0; k < m; ++k)
        for (size_t i = 0; i < n; ++i) {
            // The input holds one row per individual, the file one row per marker, so the index is
            // transposed here. Each code must be 0, 1 or 2, as it indexes bits. Codes 0, 1, 2, 1
            // give 0x00 | 0x08 | 0x30 | 0x80 = 0xb8.
            const int32_t code = in.codes[i * m + k];
            bed[3 + k * row_bytes + i / 4] |=
                static_cast<unsigned char>(bits[code] << (2 * (i % 4)));
        }
    std::ostringstream bim, fam;
    for (size_t k = 0; k < m; ++k) bim << "1\tm" << k << "\t0\t" << k + 1 << "\tA\tC\n";
    for (size_t i = 0; i < n; ++i) fam << "F i" << i << " 0 0 0 -9\n";
    const std::string b = bim.str(), f = fam.str();
    return write_file(prefix + ".bed", bed.data(), bed.size()) &&
           write_file(prefix + ".bim", b.data(), b.size()) &&
           write_file(prefix + ".fam", f.data(), f.size());
}

// Distance in units in the last place, on the ordering of doubles as integers.
int64_t ordered_bits(double x) {
    int64_t b;
    std::memcpy(&b, &x, sizeof b);
    // Negative doubles have the sign bit set and grow in magnitude with their bits, so negating
    // the magnitude puts them in numeric order below zero. Both zeros map to 0, and the smallest
    // subnormals of either sign map to 1 and -1, two steps apart.
    return b >= 0 ? b : -(b & INT64_MAX);
}

std::string compare_ulps(const double* theirs, const double* ours, size_t count) {
    uint64_t worst = 0;
    size_t differing = 0;
    for (size_t e = 0; e < count; ++e) {
        const int64_t d = ordered_bits(theirs[e]) - ordered_bits(ours[e]);
        const uint64_t u = static_cast<uint64_t>(d < 0 ? -d : d);
        if (u != 0) ++differing;
        if (u > worst) worst = u;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s talvo's (max %" PRIu64 " ulp, %zu of %zu elements differ)",
                  worst <= 1 ? "agrees within 1 ulp with" : "DISAGREES with", worst, differing,
                  count);
    return line;
}

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g s", s);
    return buf;
}

void remove_files(const std::string& prefix, std::initializer_list<const char*> suffixes) {
    for (const char* s : suffixes) std::remove((prefix + s).c_str());
}

}  // namespace

PeerRun plink_ibs(const std::string& plink, const PeerInput& in) {
    PeerRun run;
    const std::string data = in.dir + "/" + in.shape;
    const std::string out = data + "-ibs";
    const std::string load = data + "-load";
    if (!write_plink_fileset(data, in)) {
        run.detail = "could not write the PLINK fileset";
        return run;
    }
    const std::vector<std::string> distance = {plink, "--bfile", data, "--distance", "square",
                                               "ibs", "bin", "--threads", "1", "--out", out};
    // The same load and a trivial output: what the whole run costs besides
    // the distance matrix itself.
    const std::vector<std::string> load_only = {plink, "--bfile", data, "--threads", "1",
                                                "--write-snplist", "--out", load};
    bool ok = true;
    // The process runs before ok is tested, so each repetition is timed in full and one failed run
    // keeps ok false for good.
    const Timing whole = time_repeated([&] { ok = run_process(distance, false).exit_code == 0 && ok; },
                                       1.0, 3);
    const Timing base = time_repeated([&] { run_process(load_only, false); }, 0.5, 3);
    const size_t count = static_cast<size_t>(in.n) * static_cast<size_t>(in.n);
    std::vector<double> theirs(count);
    // The file must hold exactly N*N doubles; after a failed run it is not read at all.
    if (!ok || !read_file(out + ".mibs.bin", theirs.data(), count * sizeof(double))) {
        run.detail = "PLINK failed or wrote no " + out + ".mibs.bin";
    } else {
        run.ran = true;
        // The time reported is the whole run, loading included; the difference from the load-only
        // run appears only in the text.
        run.seconds = whole.seconds;
        run.detail = "PLINK whole run " + seconds_text(whole.seconds) + " (load-only run " +
                     seconds_text(base.seconds) + ", so the distance itself is about " +
                     seconds_text(whole.seconds - base.seconds) + "); its IBS matrix " +
                     compare_ulps(theirs.data(), in.ours, count);
    }
    remove_files(data, {".bed", ".bim", ".fam"});
    remove_files(out, {".mibs.bin", ".mibs.id", ".log", ".nosex"});
    remove_files(load, {".snplist", ".log", ".nosex"});
    return run;
}

PeerRun numpy_interaction(const std::string& python, const std::string& script,
                          const PeerInput& in) {
    PeerRun run;
    const std::string stem = in.dir + "/" + in.shape;
    const std::string codes = stem + ".codes.i32", ours = stem + ".interaction.f64";
    const size_t n = static_cast<size_t>(in.n), m = static_cast<size_t>(in.m);
    if (!write_file(codes, in.codes, n * m * sizeof(int32_t)) ||
        !write_file(ours, in.ours, n * n * sizeof(double))) {
        run.detail = "could not write the numpy input";
        return run;
    }
    const ProcessResult r = run_process(
        {python, script, codes, std::to_string(in.n), std::to_string(in.m), ours}, true);
    // Both inputs are deleted before the result is examined, so the failure return below leaves
    // neither behind.
    std::remove(codes.c_str());
    std::remove(ours.c_str());

    // The script prints: seconds S reps R equal E blas B threads T
    double seconds = 0;
    int reps = 0, equal = 0, threads = 0;
    char blas[64] = "";
    // All five fields must convert, and the width 63 leaves room in blas for the terminating null.
    if (r.exit_code != 0 ||
        std::sscanf(r.output.c_str(), "seconds %lf reps %d equal %d blas %63s threads %d",
                    &seconds, &reps, &equal, blas, &threads) != 5) {
        run.detail = "numpy peer failed: " + r.output;
        return run;
    }
    run.ran = true;
    run.seconds = seconds;
    run.as_intended = std::string(blas) == "OpenBLAS" && threads == 1;
    std::ostringstream d;
    d << "numpy float64 with " << blas << " (" << threads << " thread" << (threads == 1 ? "" : "s")
      << "), fastest of " << reps << ": " << seconds_text(seconds) << "; its matrix "
      << (equal ? "equals talvo's exactly" : "DIFFERS from talvo's");
    if (!run.as_intended) d << "; not OpenBLAS on one thread, so no target is judged on it";
    run.detail = d.str();
    return run;
}

}  // namespace bench
