// talvo_bench: the speed of every kernel, on one thread, at the shapes of
// real analyses. For each kernel and shape it times the literal path, the
// library call and every copy of the fast paths this CPU runs, side by side,
// the floors of the output (memset of zeros, and of a non-zero byte), and
// the peer on the same genotypes, and prints the tables of
// docs/performance.md.
//
//   talvo_bench [--shapes=a,b] [--kernels=a,b] [--no-peers] [--no-scaling]
//               [--plink=CMD] [--python=CMD] [--seed=N] [--source=TEXT]
//
// Progress goes to standard error, the report to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "genotypes.h"
#include "kernels.h"
#include "machine.h"
#include "peers.h"
#include "report.h"
#include "subprocess.h"
#include "timing.h"

namespace bench {
namespace {

struct Options {
    std::vector<const Shape*> shapes;
    std::vector<const KernelInfo*> kernels;
    bool peers = true;
    bool scaling = true;
    std::string plink = "plink1.9";
    std::string python = "/usr/bin/python3";
    std::string numpy_script = TALVO_NUMPY_PEER;
    std::string source;  // what was built, as the caller describes it
    uint64_t seed = 20240611;
};

std::vector<std::string> split(const char* list) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char* c = list;; ++c) {
        if (*c == ',' || *c == '\0') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
            if (*c == '\0') break;
        } else {
            cur += *c;
        }
    }
    return parts;
}

bool value_of(const char* arg, const char* name, const char** value) {
    const size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) != 0 || arg[len] != '=') return false;
    *value = arg + len + 1;
    return true;
}

const char usage_text[] =
    "usage: talvo_bench [--shapes=gene-rare,gene,window,genome]\n"
    "                   [--kernels=ibs,weighted-ibs,interaction]\n"
    "                   [--no-peers] [--no-scaling] [--plink=CMD] [--python=CMD]\n"
    "                   [--seed=N] [--source=TEXT]\n";

int usage(const char* why) {
    std::fprintf(stderr, "talvo_bench: %s\n%s", why, usage_text);
    return 2;
}

// Returns 0 when the benchmark should run, else the exit status (-1: help).
int parse(int argc, char** argv, Options* o) {
    for (int a = 1; a < argc; ++a) {
        const char* arg = argv[a];
        const char* v = nullptr;
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(usage_text, stdout);
            return -1;
        } else if (std::strcmp(arg, "--no-peers") == 0) {
            o->peers = false;
        } else if (std::strcmp(arg, "--no-scaling") == 0) {
            o->scaling = false;
        } else if (value_of(arg, "--shapes", &v)) {
            for (const std::string& s : split(v)) {
                const Shape* shape = find_shape(s.c_str());
                if (!shape) return usage(("unknown shape " + s).c_str());
                o->shapes.push_back(shape);
            }
        } else if (value_of(arg, "--kernels", &v)) {
            for (const std::string& s : split(v)) {
                const KernelInfo* k = find_kernel(s.c_str());
                if (!k) return usage(("unknown kernel " + s).c_str());
                o->kernels.push_back(k);
            }
        } else if (value_of(arg, "--plink", &v)) {
            o->plink = v;
        } else if (value_of(arg, "--python", &v)) {
            o->python = v;
        } else if (value_of(arg, "--source", &v)) {
            o->source = v;
        } else if (value_of(arg, "--seed", &v)) {
            char* end = nullptr;
            o->seed = std::strtoull(v, &end, 10);
            if (!*v || *end) return usage("--seed needs a number");
        } else {
            return usage((std::string("unknown argument ") + arg).c_str());
        }
    }
    if (o->shapes.empty())
        for (const Shape& s : standard_shapes()) o->shapes.push_back(&s);
    if (o->kernels.empty())
        for (const KernelInfo& k : all_kernels()) o->kernels.push_back(&k);
    return 0;
}

// Where the peers find their inputs; removed at the end.
std::string make_scratch_dir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvo-bench-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

struct Peers {
    std::string dir;
    bool plink = false;
    bool numpy = false;
};

// The library's values of the first `rows` individuals are the literal
// path's rows x rows matrix, bit for bit.
bool same_bits(const double* library, int32_t n, const double* literal, int32_t rows) {
    const size_t r = static_cast<size_t>(rows);
    for (size_t i = 0; i < r; ++i)
        if (std::memcmp(library + i * static_cast<size_t>(n), literal + i * r,
                        r * sizeof(double)) != 0)
            return false;
    return true;
}

// The literal path: the weights over all rows, the pairs over the first
// `rows`, scaled by the pair count to the whole matrix. The pairs run at
// least twice and for two seconds, even when one run takes longer: a single
// long run on a shared machine can be a tenth or more too slow.
double literal_seconds(const KernelInfo& k, const Problem& p, int32_t rows,
                       std::vector<double>& out) {
    double total = 0;
    const double weights = time_once([&] { literal_weights(k, p, &total); });
    std::memset(out.data(), 0, out.size() * sizeof(double));
    const Timing pairs = time_repeated([&] { literal_pairs(k, p, rows, total, out.data()); },
                                       2.0, 2, std::numeric_limits<double>::infinity());
    return weights + pairs.seconds * pair_count(k, p.n) / pair_count(k, rows);
}

struct Results {
    std::vector<Measurement> main;
    std::vector<ScalingCheck> checks;
    std::vector<ScalingRow> scaling;
};

// The peer of a kernel, if it has one, on the library's matrix.
void run_peer(const Options& o, const Peers& peers, const PeerInput& in, Measurement* r) {
    if (r->kernel->id == KernelId::ibs && peers.plink) {
        r->peer_name = "PLINK 1.9";
        r->peer = plink_ibs(o.plink, in);
    } else if (r->kernel->id == KernelId::interaction && peers.numpy) {
        r->peer_name = "numpy";
        r->peer = numpy_interaction(o.python, o.numpy_script, in);
    } else {
        return;
    }
    std::fprintf(stderr, "[%s] %s: %s\n", in.shape, r->kernel->name, r->peer.detail.c_str());
}

// The literal path at the window shape in full and, right after it, scaled
// again, to show that scaling by pairs is sound (timed side by side, so that
// a busy machine moves both alike).
ScalingCheck check_scaling(const KernelInfo& k, const Problem& p, int32_t rows,
                           std::vector<double>& full_out, std::vector<double>& rows_out) {
    const double full = literal_seconds(k, p, p.n, full_out);
    const double scaled = literal_seconds(k, p, rows, rows_out);
    std::fprintf(stderr, "[window] %s: literal in full %s, scaled %s\n", k.name,
                 format_seconds(full).c_str(), format_seconds(scaled).c_str());
    return {&k, rows, full, scaled};
}

void measure_shape(const Options& o, const Shape& shape, uint64_t seed, const Peers& peers,
                   Results* results) {
    const std::vector<int32_t> codes =
        draw_genotypes(shape.n, shape.m, shape.p_low, shape.p_high, seed);
    std::vector<double> weights(static_cast<size_t>(shape.m));
    const Problem p{codes.data(), shape.n, shape.m, weights.data()};
    const size_t n = static_cast<size_t>(shape.n), rows = static_cast<size_t>(shape.literal_rows);
    std::vector<double> library(n * n), literal(rows * rows);

    for (const KernelInfo* k : o.kernels) {
        Measurement r;
        r.kernel = k;
        r.shape = &shape;
        r.literal_rows = shape.literal_rows;
        r.memset_seconds = memset_seconds(library.data(), library.size(), 0);
        r.nonzero_seconds = memset_seconds(library.data(), library.size(), 0x3f);
        const Timing lib = time_repeated([&] { library_call(*k, p, library.data()); });
        r.library_seconds = lib.seconds;
        r.library_reps = lib.reps;
        r.literal_seconds = literal_seconds(*k, p, shape.literal_rows, literal);
        // Each copy on the weights the library call settled; its values
        // against the literal ones, then the library's own again.
        for (talvo::Path copy : copies_this_cpu_runs()) {
            CopyRun c;
            c.path = copy;
            const Timing t = time_repeated([&] { c.ran = run_copy(*k, p, copy, library.data()).fast; });
            c.seconds = t.seconds;
            c.reps = t.reps;
            c.same_bits = same_bits(library.data(), shape.n, literal.data(), shape.literal_rows);
            std::fprintf(stderr, "[%s] %s: %s %s (%d reps, %s)\n", shape.name, k->name, talvo::path_name(copy),
                         format_seconds(c.seconds).c_str(), c.reps, talvo::body_name(c.ran.body));
            r.copies.push_back(c);
        }
        library_call(*k, p, library.data());
        r.same_bits = same_bits(library.data(), shape.n, literal.data(), shape.literal_rows);
        run_peer(o, peers, {peers.dir, shape.name, codes.data(), shape.n, shape.m, library.data()},
                 &r);
        // The library's matrix is not needed any more: its buffer serves the
        // runs below.
        r.path = dispatched_path(*k, p, library.data());
        std::fprintf(stderr, "[%s] %s: library %s (%d reps, %s), literal %s\n", shape.name,
                     k->name, format_seconds(r.library_seconds).c_str(), r.library_reps,
                     talvo::path_name(r.path), format_seconds(r.literal_seconds).c_str());
        if (o.scaling && std::strcmp(shape.name, "window") == 0 && shape.literal_rows < shape.n)
            results->checks.push_back(check_scaling(*k, p, shape.literal_rows, library, literal));
        results->main.push_back(r);
    }
}

// The library call at the window shape and with N, then M, doubled.
void measure_scaling(const Options& o, uint64_t seed, Results* results) {
    const Shape& w = *find_shape("window");
    const int32_t sizes[3][2] = {{w.n, w.m}, {2 * w.n, w.m}, {w.n, 2 * w.m}};
    for (const KernelInfo* k : o.kernels) {
        for (const auto& size : sizes) {
            const std::vector<int32_t> codes = draw_genotypes(size[0], size[1], w.p_low, w.p_high, seed);
            std::vector<double> weights(static_cast<size_t>(size[1]));
            std::vector<double> kernel(static_cast<size_t>(size[0]) * static_cast<size_t>(size[0]));
            const Problem p{codes.data(), size[0], size[1], weights.data()};
            std::memset(kernel.data(), 0, kernel.size() * sizeof(double));
            const Timing t = time_repeated([&] { library_call(*k, p, kernel.data()); });
            results->scaling.push_back({k, size[0], size[1], t.seconds});
            std::fprintf(stderr, "[scaling] %s N=%d M=%d: %s\n", k->name, size[0], size[1],
                         format_seconds(t.seconds).c_str());
        }
    }
}

Peers find_peers(const Options& o) {
    Peers peers;
    if (!o.peers) return peers;
    peers.plink = program_on_path(o.plink);
    peers.numpy = program_on_path(o.python) && access(o.numpy_script.c_str(), R_OK) == 0;
    if (!peers.plink)
        std::fprintf(stderr, "talvo_bench: %s not found; no PLINK peer\n", o.plink.c_str());
    if (!peers.numpy)
        std::fprintf(stderr, "talvo_bench: %s or %s not found; no numpy peer\n",
                     o.python.c_str(), o.numpy_script.c_str());
    if (peers.plink || peers.numpy) {
        peers.dir = make_scratch_dir();
        if (peers.dir.empty()) {
            std::fprintf(stderr, "talvo_bench: no scratch directory; peers skipped\n");
            peers.plink = peers.numpy = false;
        }
    }
    return peers;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Options o;
    if (const int status = parse(argc, argv, &o)) return status < 0 ? 0 : status;
    std::string command = "talvo_bench";
    for (int a = 1; a < argc; ++a)
        if (std::strncmp(argv[a], "--source=", 9) != 0) command += std::string(" ") + argv[a];

    const Machine machine = describe_machine();
    const Peers peers = find_peers(o);
    Results results;
    // Each shape draws from its own seed, whichever shapes are chosen.
    for (const Shape* s : o.shapes)
        measure_shape(o, *s, o.seed + static_cast<uint64_t>(s - standard_shapes().data()), peers,
                      &results);
    if (o.scaling) measure_scaling(o, o.seed + 100, &results);
    if (!peers.dir.empty()) rmdir(peers.dir.c_str());

    print_machine(machine, command, o.source, o.seed);
    print_shapes(o.shapes);
    print_main_table(results.main, machine);
    print_copies_table(results.main, machine);
    print_targets(results.main, machine);
    print_peer_checks(results.main);
    if (!results.checks.empty()) print_scaling_check(results.checks);
    if (!results.scaling.empty()) print_scaling(results.scaling, machine);
    return 0;
}
