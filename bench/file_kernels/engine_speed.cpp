// talvo_engine_bench: the kernel engine's pairwise IBS path beside the
// library's IBS fast path on the same shapes, one thread, every copy of the
// engine's bodies this CPU runs. The library gets complete int32 codes; the
// engine gets the same genotypes as packed rows held in memory (a file's
// rows without the reading), complete and with 1% of the calls missing,
// which it handles pair by pair; and, as the in-memory entry does, int32
// codes and a missing-call mask that it packs first. A program, not a test:
// it asserts nothing about time. Times are the thread's processor time, the
// fastest of nine runs, the library's and the engine's taken in turns.
//
//   talvo_engine_bench [--shapes=window,genome] [--kinds=ibs,interaction,weighted]
#include <time.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dispatch/dispatch.h"
#include "engine.h"
#include "fast/packed/packed_bodies.h"
#include "memory_rows.h"
#include "talvo.h"

namespace {

using talvo::data::KernelKind;
using talvo::data::MissingPolicy;

struct Shape {
    const char* name;
    int32_t n, m;
};
const Shape kShapes[] = {{"window", 2000, 2000}, {"genome", 600, 30000}, {"gene", 4000, 64}};

// The calling thread's processor time: every run here is on one thread, and
// on a shared machine the time others take from it is not its own.
double thread_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The fastest of `reps` runs.
double seconds_of(void (*f)(void*), void* context, int reps) {
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
        const double t0 = thread_seconds();
        f(context);
        const double s = thread_seconds() - t0;
        best = s < best ? s : best;
    }
    return best;
}

// The fastest of `reps` runs of each of count functions, taken in turns, so
// that a busy spell of the machine falls on all of them alike.
void interleaved(void (*const* f)(void*), void* const* contexts, int count, int reps, double* best) {
    for (int k = 0; k < count; ++k) best[k] = 1e300;
    for (int r = 0; r < reps; ++r)
        for (int k = 0; k < count; ++k) {
            const double s = seconds_of(f[k], contexts[k], 1);
            best[k] = s < best[k] ? s : best[k];
        }
}

struct Problem {
    int32_t n, m;
    std::vector<int32_t> codes;    // complete
    std::vector<uint8_t> missing;  // 1% of the calls
    std::vector<double> kernel;
    std::vector<double> weights;
    std::vector<uint8_t> rows[2];  // the codes packed as .bed rows: complete, and with the missing calls
};

// Rows packed beforehand: the engine's input as a file gives it, without
// the reading.
class PackedInMemory final : public talvo::data::PackedRows {
public:
    PackedInMemory(const std::vector<uint8_t>& rows, int64_t n, int64_t m) : rows_(rows), n_(n), m_(m) {}
    int64_t individuals() const override { return n_; }
    int64_t markers() const override { return m_; }
    bool read(const int64_t* markers, int64_t count, uint8_t* out, talvo::data::Failure*) override {
        const size_t bytes = static_cast<size_t>((n_ + 3) / 4);
        for (int64_t j = 0; j < count; ++j)
            std::memcpy(out + static_cast<size_t>(j) * bytes, rows_.data() + static_cast<size_t>(markers[j]) * bytes, bytes);
        return true;
    }

private:
    const std::vector<uint8_t>& rows_;
    int64_t n_, m_;
};

struct EngineRun {
    Problem* p;
    KernelKind kind;
    MissingPolicy policy;
    talvo::Path path;
    int32_t threads;
    bool from_codes = false;  // the in-memory entry: the int32 codes packed first
    bool ok = true;
};

void run_library(void* c) {
    auto* r = static_cast<EngineRun*>(c);
    Problem& p = *r->p;
    static const int32_t supplied = 1;
    switch (r->kind) {
        case KernelKind::ibs: Kernel_IBS(p.codes.data(), &p.n, &p.m, p.kernel.data()); break;
        case KernelKind::interaction: Kernel_2wayIX(p.codes.data(), &p.n, &p.m, p.kernel.data()); break;
        case KernelKind::weighted_ibs:
            Kernel_IBS_Weight(p.codes.data(), &p.n, &p.m, &supplied, p.weights.data(), p.kernel.data());
            break;
    }
}

void run_engine(void* c) {
    auto* r = static_cast<EngineRun*>(c);
    Problem& p = *r->p;
    const bool pairwise = r->policy == MissingPolicy::pairwise;
    talvo::data::MemoryRows codes(p.codes.data(), pairwise ? p.missing.data() : nullptr, p.n, p.m);
    PackedInMemory packed(p.rows[pairwise], p.n, p.m);
    talvo::data::Request rq;
    rq.rows = r->from_codes ? static_cast<talvo::data::PackedRows*>(&codes) : &packed;
    rq.kind = r->kind;
    rq.missing = r->policy;
    rq.weights = r->kind == KernelKind::weighted_ibs ? p.weights.data() : nullptr;
    rq.kernel = p.kernel.data();
    rq.threads = r->threads;
    rq.path = r->path;
    talvo::data::Report report;
    r->ok = r->ok && talvo::data::compute_kernel(rq, &report, nullptr) == talvo::data::Outcome::ok &&
            report.path == r->path;
}

bool listed(const char* list, const char* name) {
    if (list == nullptr) return true;
    const std::string l = std::string(",") + list + ",";
    return l.find(std::string(",") + name + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    const char* shapes = nullptr;
    const char* kinds = "ibs";
    const char* only = nullptr;  // library, complete or pairwise: that run alone (for perf stat)
    for (int a = 1; a < argc; ++a) {
        if (std::strncmp(argv[a], "--shapes=", 9) == 0) shapes = argv[a] + 9;
        else if (std::strncmp(argv[a], "--kinds=", 8) == 0) kinds = argv[a] + 8;
        else if (std::strncmp(argv[a], "--only=", 7) == 0) only = argv[a] + 7;
        else {
            std::fprintf(stderr, "usage: %s [--shapes=window,genome,gene] [--kinds=ibs,interaction,weighted] "
                                 "[--only=library|complete|pairwise]\n", argv[0]);
            return 2;
        }
    }
    std::vector<talvo::Path> paths;  // every copy this CPU runs
    for (int c = 1; c < talvo::kPathCount; ++c)
        if (talvo::path_available(static_cast<talvo::Path>(c), talvo::detect_cpu_features()))
            paths.push_back(static_cast<talvo::Path>(c));
    const struct { const char* name; KernelKind kind; } kind_list[] = {
        {"ibs", KernelKind::ibs}, {"interaction", KernelKind::interaction}, {"weighted", KernelKind::weighted_ibs}};
    std::printf("| kernel | shape | library, int32 codes (complete) | engine copy | engine, packed rows (complete) | "
                "engine, packed rows, pairwise (1%% missing) | pairwise / library speed | in-memory pairwise entry "
                "(int32 codes and mask packed first) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Shape& s : kShapes) {
        if (!listed(shapes, s.name)) continue;
        Problem p{s.n, s.m, {}, {}, {}, {}};
        std::mt19937_64 rng(7);
        p.codes.resize(static_cast<size_t>(s.n) * static_cast<size_t>(s.m));
        p.missing.resize(p.codes.size());
        for (size_t e = 0; e < p.codes.size(); ++e) {
            p.codes[e] = static_cast<int32_t>(rng() % 3);
            p.missing[e] = rng() % 100 == 0;
        }
        p.weights.resize(static_cast<size_t>(s.m));
        for (auto& w : p.weights) w = 0.5 + static_cast<double>(rng() % 1000) / 1000.0;
        p.kernel.resize(static_cast<size_t>(s.n) * static_cast<size_t>(s.n));
        for (int with_missing = 0; with_missing < 2; ++with_missing) {
            talvo::data::MemoryRows codes(p.codes.data(), with_missing ? p.missing.data() : nullptr, s.n, s.m);
            std::vector<int64_t> all(static_cast<size_t>(s.m));
            for (int32_t k = 0; k < s.m; ++k) all[static_cast<size_t>(k)] = k;
            p.rows[with_missing].resize(static_cast<size_t>(s.m) * static_cast<size_t>((s.n + 3) / 4));
            talvo::data::Failure f;
            codes.read(all.data(), s.m, p.rows[with_missing].data(), &f);
        }
        const int reps = 9;
        for (const auto& k : kind_list) {
            if (!listed(kinds, k.name)) continue;
            if (only != nullptr) {
                const talvo::Path widest = paths.back();
                EngineRun run{&p, k.kind, std::strcmp(only, "pairwise") == 0 ? MissingPolicy::pairwise : MissingPolicy::error,
                              widest, 1};
                const double t = seconds_of(std::strcmp(only, "library") == 0 ? run_library : run_engine, &run, reps);
                std::printf("%s %s %s: %.1f ms\n", k.name, s.name, only, 1e3 * t);
                continue;
            }
            EngineRun lib{&p, k.kind, MissingPolicy::error, talvo::Path::literal, 1};
            const double pairs = (static_cast<double>(s.n) * (s.n - 1) / 2) * s.m;
            for (talvo::Path path : paths) {
                EngineRun complete{&p, k.kind, MissingPolicy::error, path, 1};
                EngineRun pairwise{&p, k.kind, MissingPolicy::pairwise, path, 1};
                EngineRun from_codes{&p, k.kind, MissingPolicy::pairwise, path, 1, true};
                void (*const runs[4])(void*) = {run_library, run_engine, run_engine, run_engine};
                void* const contexts[4] = {&lib, &complete, &pairwise, &from_codes};
                double best[4];
                interleaved(runs, contexts, 4, reps, best);
                const double t_lib = best[0], t_complete = best[1], t_pairwise = best[2], t_codes = best[3];
                if (!complete.ok || !pairwise.ok || !from_codes.ok)
                    std::fprintf(stderr, "engine run failed or took another copy\n");
                std::printf("| %s | %s %d x %d | %.1f ms (%.0f Gpm/s) | %s | %.1f ms | %.1f ms (%.0f Gpm/s) | %.2f | %.1f ms |\n",
                            k.name, s.name, s.n, s.m, 1e3 * t_lib, pairs / t_lib / 1e9, talvo::path_name(path),
                            1e3 * t_complete, 1e3 * t_pairwise, pairs / t_pairwise / 1e9, t_lib / t_pairwise, 1e3 * t_codes);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
