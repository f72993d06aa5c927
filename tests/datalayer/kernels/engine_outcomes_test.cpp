// The engine's refusals and its promises beyond the values: every policy
// failure with a complete report, bad selections, failing readers, the
// interaction kernel at the most markers it computes exactly, the same bits
// for every thread count, and stopping when asked (cancel from any thread,
// interrupted() on the calling thread only) with no thread left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "bits.h"
#include "engine.h"
#include "memory_rows.h"
#include "reference.h"

namespace engine_test {
namespace {

using talvo::data::Failure;
using talvo::data::Outcome;
using talvo::data::Report;
using talvo::data::Request;

Request request_for(talvo::data::PackedRows* rows, KernelKind kind, MissingPolicy missing, double* kernel) {
    Request rq;
    rq.rows = rows;
    rq.kind = kind;
    rq.missing = missing;
    rq.kernel = kernel;
    return rq;
}

// ---- Policy failures, with every marker reported ------------------------

struct Refusal {
    const char* name;
    KernelKind kind;
    MissingPolicy missing;
    bool derived;                 // weighted: derived weights
    talvo::data::Underivable underivable;
    void (*plant)(ByteRows&);     // what makes the call fail
    Outcome outcome;
    int64_t individual, marker;   // Failure's positions (-1: not set)
};

// 40 individuals x 300 markers, complete, then planted.
void missing_late(ByteRows& r) {  // first missing calls past the first block
    r.set_call(7, 240, 1);
    r.set_call(3, 250, 1);
    r.set_call(3, 290, 1);  // the same first individual, a marker of a later block
    r.set_call(30, 200, 1);
}
void no_calls_at_one(ByteRows& r) {
    for (int64_t i = 0; i < 40; ++i) r.set_call(i, 130, 1);
    r.set_call(5, 20, 1);
}
void missing_everywhere(ByteRows& r) {
    for (int64_t k = 0; k < 300; ++k) r.set_call(k % 40, k, 1);
}
void allele2_only_at(ByteRows& r) {  // counting allele 1: column sum 0
    for (int64_t k : {70, 71})
        for (int64_t i = 0; i < 40; ++i) r.set_call(i, k, 3);
}
void allele2_only_at_and_dropped(ByteRows& r) {  // 72 too, but dropped for its missing call
    allele2_only_at(r);
    for (int64_t i = 0; i < 40; ++i) r.set_call(i, 72, 3);
    r.set_call(9, 72, 1);
}
void allele2_only_everywhere(ByteRows& r) {
    for (int64_t k = 0; k < 300; ++k)
        for (int64_t i = 0; i < 40; ++i) r.set_call(i, k, 3);
}

constexpr auto kErrorWeights = talvo::data::Underivable::error;
constexpr auto kLeaveOut = talvo::data::Underivable::leave_out;

const Refusal kRefusals[] = {
    {"missing_calls", KernelKind::ibs, MissingPolicy::error, false, kErrorWeights, missing_late,
     Outcome::missing_calls, 3, 250},
    {"no_mean", KernelKind::interaction, MissingPolicy::mean, false, kErrorWeights, no_calls_at_one,
     Outcome::no_mean, -1, 130},
    {"none_kept", KernelKind::ibs, MissingPolicy::drop, false, kErrorWeights, missing_everywhere,
     Outcome::none_kept, -1, -1},
    {"underivable", KernelKind::weighted_ibs, MissingPolicy::pairwise, true, kErrorWeights, allele2_only_at,
     Outcome::underivable, -1, 70},
    {"underivable_beside_dropped", KernelKind::weighted_ibs, MissingPolicy::drop, true, kErrorWeights,
     allele2_only_at_and_dropped, Outcome::underivable, -1, 70},
    {"all_left_out", KernelKind::weighted_ibs, MissingPolicy::mean, true, kLeaveOut, allele2_only_everywhere,
     Outcome::none_kept, -1, -1},
};

class Refusals : public testing::TestWithParam<Refusal> {};

TEST_P(Refusals, NameTheFirstCauseAndReportEveryMarker) {
    const Refusal& c = GetParam();
    ByteRows rows = random_rows(40, 300, 0.0, 99);
    c.plant(rows);
    std::vector<double> kernel(40 * 40);
    std::vector<int64_t> missing(300, -1);
    std::vector<uint8_t> underivable(300, 9);
    Request rq = request_for(&rows, c.kind, c.missing, kernel.data());
    rq.underivable = c.underivable;
    rq.block_markers = 128;  // the cause in a later block than the first
    Report report;
    report.missing_calls = missing.data();
    report.underivable = underivable.data();
    Failure failure;
    ASSERT_EQ(talvo::data::compute_kernel(rq, &report, &failure), c.outcome);
    EXPECT_EQ(failure.individual, c.individual);
    EXPECT_EQ(failure.marker, c.marker);
    int64_t total = 0, hit = 0;
    for (int64_t k = 0; k < 300; ++k) {
        int64_t calls = 0;
        for (int64_t i = 0; i < 40; ++i) calls += rows.call(i, k) == 1;
        EXPECT_EQ(missing[static_cast<size_t>(k)], calls) << "marker " << k;
        total += calls;
        hit += calls > 0;
    }
    EXPECT_EQ(report.total_missing, total);
    EXPECT_EQ(report.markers_with_missing, hit);
    // Derived weights: every marker whose weight cannot be derived is marked.
    if (c.derived) {
        int64_t marked = 0;
        for (uint8_t u : underivable) marked += u;
        EXPECT_EQ(marked, c.plant == allele2_only_everywhere ? 300 : 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Refusals, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(Selections, OutOfRangeIndicesAreRefusedBeforeAnyRead) {
    ByteRows rows = random_rows(10, 20, 0.0, 1);
    std::vector<double> kernel(100);
    // Just past either end: -1, and the count of the source's individuals
    // (10) or markers (20).
    for (int side = 0; side < 2; ++side) {
        for (int64_t bad : {int64_t{-1}, side == 0 ? int64_t{10} : int64_t{20}}) {
            SCOPED_TRACE(testing::Message() << (side == 0 ? "individual " : "marker ") << bad);
            const int64_t chosen[] = {3, bad};
            Request rq = request_for(&rows, KernelKind::ibs, MissingPolicy::error, kernel.data());
            if (side == 0) {
                rq.individuals = chosen;
                rq.n = 2;
            } else {
                rq.markers = chosen;
                rq.m = 2;
            }
            Failure failure;
            EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, &failure), Outcome::index);
            EXPECT_EQ(side == 0 ? failure.individual : failure.marker, 1);
        }
    }
    EXPECT_EQ(rows.reads, 0);
}

class FailingRows final : public talvo::data::PackedRows {
public:
    int64_t individuals() const override { return 5; }
    int64_t markers() const override { return 5000; }
    bool read(const int64_t* markers, int64_t count, uint8_t* out, Failure* failure) override {
        if (markers[0] >= 1024) {
            failure->reader_code = 42;
            std::strcpy(failure->message, "the file ended early");
            return false;
        }
        std::memset(out, 0, static_cast<size_t>(count * 2));
        return true;
    }
};

TEST(Readers, AFailingReadStopsTheCallWithItsOwnStatus) {
    FailingRows rows;
    std::vector<double> kernel(25);
    Request rq = request_for(&rows, KernelKind::ibs, MissingPolicy::error, kernel.data());
    rq.block_markers = 512;
    Failure failure;
    EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, &failure), Outcome::reader);
    EXPECT_EQ(failure.reader_code, 42);
    EXPECT_STREQ(failure.message, "the file ended early");
}

TEST(MemoryCodes, ACodeOutsideTheGenotypeCodesIsRefusedUnlessMasked) {
    std::vector<int32_t> codes = {0, 1, 2, 1, 3, 0};  // 2 individuals x 3 markers
    std::vector<uint8_t> mask(6, 0);
    std::vector<double> kernel(4);
    for (bool masked : {false, true}) {
        mask[4] = masked;
        talvo::data::MemoryRows rows(codes.data(), mask.data(), 2, 3);
        Request rq = request_for(&rows, KernelKind::ibs, MissingPolicy::pairwise, kernel.data());
        Failure failure;
        EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, &failure), masked ? Outcome::ok : Outcome::reader);
        if (!masked) {
            EXPECT_EQ(failure.individual, 1);
            EXPECT_EQ(failure.marker, 1);
        }
    }
    // Masked: the pair shares markers 0 and 2, terms 1 and 0: (1 + 0) * 0.5 / 2.
    EXPECT_EQ(kernel[1], 0.25);
    {
        // Past the first block, and the most negative code: the failure names
        // the marker of the call (not of the block), its arithmetic no overflow.
        std::vector<int32_t> wide(2 * 300, 1);
        wide[300 + 250] = INT32_MIN;
        talvo::data::MemoryRows far(wide.data(), nullptr, 2, 300);
        std::vector<double> k(4);
        Request r = request_for(&far, KernelKind::ibs, MissingPolicy::pairwise, k.data());
        r.block_markers = 64;
        Failure failure;
        EXPECT_EQ(talvo::data::compute_kernel(r, nullptr, &failure), Outcome::reader);
        EXPECT_EQ(failure.individual, 1);
        EXPECT_EQ(failure.marker, 250);
    }
    // The same call missing by its code (R's NA) instead of the mask.
    codes[4] = INT32_MIN;
    talvo::data::MemoryRows by_code(codes.data(), nullptr, INT32_MIN, 2, 3);
    Request rq = request_for(&by_code, KernelKind::ibs, MissingPolicy::pairwise, kernel.data());
    kernel[1] = 0.0;
    EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, nullptr), Outcome::ok);
    EXPECT_EQ(kernel[1], 0.25);
}

// ---- The mean fill on a real tie ------------------------------------------

TEST(MeanFill, ATieGoesToTheLargerCode) {
    // Three individuals; calls counting allele 1: (0, 1, missing) has mean
    // 0.5 and gets 1, (2, 1, missing) has 1.5 and gets 2, (0, 2, missing)
    // has 1 and gets 1.
    ByteRows rows(3, 3);
    const unsigned call_of_code[3] = {3, 2, 0};  // copies of allele 1 -> 2-bit call
    const int codes[3][2] = {{0, 1}, {2, 1}, {0, 2}};
    for (int k = 0; k < 3; ++k) {
        rows.set_call(0, k, call_of_code[codes[k][0]]);
        rows.set_call(1, k, call_of_code[codes[k][1]]);
        rows.set_call(2, k, 1);
    }
    std::vector<double> kernel(9);
    std::vector<int32_t> fill(3);
    Request rq = request_for(&rows, KernelKind::interaction, MissingPolicy::mean, kernel.data());
    Report report;
    report.fill_codes = fill.data();
    ASSERT_EQ(talvo::data::compute_kernel(rq, &report, nullptr), Outcome::ok);
    EXPECT_EQ(fill, (std::vector<int32_t>{1, 2, 1}));
    Decoded d;
    d.n = 3, d.m = 3;
    d.codes = {0, 2, 0, 1, 1, 2, 1, 2, 1};
    std::vector<double> weights;
    EXPECT_EQ(talvo_test::first_difference(library_kernel(KernelKind::interaction, d, &weights, false), kernel), -1);
}

// ---- The interaction kernel's limit ----------------------------------------

// Every call two copies of allele 1, generated on request.
class AllHomozygous final : public talvo::data::PackedRows {
public:
    AllHomozygous(int64_t n, int64_t m) : n_(n), m_(m) {}
    int64_t individuals() const override { return n_; }
    int64_t markers() const override { return m_; }
    bool read(const int64_t*, int64_t count, uint8_t* out, Failure*) override {
        ++reads;
        std::memset(out, 0, static_cast<size_t>(count * ((n_ + 3) / 4)));
        return true;
    }
    int64_t reads = 0;

private:
    int64_t n_, m_;
};

TEST(InteractionLimit, TheMostMarkersWithTheLargestCodesGiveTheExactInteger) {
    // M = 2^25, every code 2: S = 4M, Q = 16M per pair, and the value
    // 1 + S + (S^2 - Q) / 2 = 2^53 - 2^27 + 1, an integer a double holds.
    const int64_t m = int64_t{1} << 25;
    AllHomozygous rows(2, m);
    std::vector<double> kernel(4);
    Request rq = request_for(&rows, KernelKind::interaction, MissingPolicy::error, kernel.data());
    ASSERT_EQ(talvo::data::compute_kernel(rq, nullptr, nullptr), Outcome::ok);
    const double expected = static_cast<double>((uint64_t{1} << 53) - (uint64_t{1} << 27) + 1);
    for (double v : kernel) EXPECT_EQ(v, expected);

    AllHomozygous more(2, m + 1);
    rq.rows = &more;
    EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, nullptr), Outcome::too_many_markers);
    EXPECT_EQ(more.reads, 0);
}

// ---- Threads ----------------------------------------------------------------

TEST(Threads, EveryThreadCountGivesTheSameBits) {
    ByteRows rows = random_rows(300, 2500, 0.05, 5);
    ByteRows few_missing = random_rows(300, 2500, 0.01, 6);
    const struct {
        KernelKind kind;
        ByteRows* rows;
    } runs[] = {{KernelKind::ibs, &rows}, {KernelKind::ibs, &few_missing}, {KernelKind::weighted_ibs, &rows},
                {KernelKind::interaction, &rows}};
    for (const auto& run : runs) {
        const KernelKind kind = run.kind;
        ByteRows* source = run.rows;
        std::vector<double> one;
        for (int32_t threads : {1, 2, 5, 16}) {
            std::vector<double> kernel(300 * 300);
            Request rq = request_for(source, kind, MissingPolicy::pairwise, kernel.data());
            rq.threads = threads;
            rq.block_markers = 1024;
            Report report;
            ASSERT_EQ(talvo::data::compute_kernel(rq, &report, nullptr), Outcome::ok);
            EXPECT_EQ(report.threads, threads);
            if (one.empty()) one = kernel;
            EXPECT_EQ(talvo_test::first_difference(one, kernel), -1) << threads << " threads";
        }
    }
}

// ---- Stopping --------------------------------------------------------------

int64_t threads_of_this_process() {
    int64_t count = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count;
}

// The threads of this process once one has been started and joined: a
// sanitizer starts a thread of its own with the first one.
int64_t threads_at_rest() {
    std::thread([] {}).join();
    return threads_of_this_process();
}

struct Polls {
    pthread_t caller;
    int stop_after;
    std::atomic<int> elsewhere{0};
    std::vector<std::chrono::steady_clock::time_point> times;  // on the calling thread only
};

int32_t count_polls(void* context) {
    auto* p = static_cast<Polls*>(context);
    if (!pthread_equal(pthread_self(), p->caller)) {
        ++p->elsewhere;
        return 0;
    }
    p->times.push_back(std::chrono::steady_clock::now());
    return static_cast<int>(p->times.size()) >= p->stop_after;
}

// Weighted sums pair by pair over a few thousand individuals: a block of
// markers takes about a second even on several threads of a fast machine.
constexpr int64_t kLongN = 3000, kLongM = 200000;

TEST(Stopping, InterruptedIsPolledOnTheCallingThreadAboutEveryTenthOfASecond) {
    AllHomozygous rows(kLongN, kLongM);
    std::vector<double> kernel(static_cast<size_t>(kLongN * kLongN));
    std::vector<double> weights(static_cast<size_t>(kLongM), 1.0);
    const int64_t before = threads_at_rest();
    Polls polls;
    polls.caller = pthread_self();
    polls.stop_after = 6;
    Request rq = request_for(&rows, KernelKind::weighted_ibs, MissingPolicy::pairwise, kernel.data());
    rq.weights = weights.data();
    rq.threads = 4;
    rq.interrupted = count_polls;
    rq.context = &polls;
    EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, nullptr), Outcome::interrupted);
    const auto returned = std::chrono::steady_clock::now();
    ASSERT_EQ(polls.times.size(), 6u);
    EXPECT_EQ(polls.elsewhere.load(), 0);
    for (size_t t = 1; t < polls.times.size(); ++t)
        EXPECT_LT(std::chrono::duration<double>(polls.times[t] - polls.times[t - 1]).count(), 0.35) << "poll " << t;
    EXPECT_LT(std::chrono::duration<double>(returned - polls.times.back()).count(), 0.5);
    EXPECT_EQ(threads_of_this_process(), before);
}

TEST(Stopping, CancelFromAnotherThreadStopsTheCallWithinASecond) {
    AllHomozygous rows(kLongN, kLongM);
    std::vector<double> kernel(static_cast<size_t>(kLongN * kLongN));
    const int64_t before = threads_at_rest();
    volatile int32_t cancel = 0;
    for (int32_t threads : {1, 3}) {
        cancel = 0;
        Request rq = request_for(&rows, KernelKind::weighted_ibs, MissingPolicy::pairwise, kernel.data());
        std::vector<double> weights(static_cast<size_t>(kLongM), 1.0);
        rq.weights = weights.data();
        rq.threads = threads;
        rq.cancel = &cancel;
        std::chrono::steady_clock::time_point asked;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            asked = std::chrono::steady_clock::now();
            __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
        });
        EXPECT_EQ(talvo::data::compute_kernel(rq, nullptr, nullptr), Outcome::interrupted) << threads;
        const double late = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        canceller.join();
        EXPECT_LT(late, 1.0) << threads << " threads";
    }
    EXPECT_EQ(threads_of_this_process(), before);
}

// Stopped at each of its polls in turn, on more threads than the machine
// has cores: a call stops exactly at the poll that asks it to, whatever
// the threads were doing, joins every worker and frees what it holds (the
// sanitizer builds run this, LeakSanitizer checking at exit); a call that
// is not stopped gives the bits of an undisturbed one. Every block read is
// polled, so each block boundary is one of the polls.
struct StopAt {
    int at;
    int polls = 0;
};

int32_t stop_at(void* context) {
    auto* s = static_cast<StopAt*>(context);
    return ++s->polls == s->at;
}

TEST(Stopping, AtEveryBlockBoundaryOnMoreThreadsThanCores) {
    const int32_t threads = static_cast<int32_t>(std::thread::hardware_concurrency()) + 3;
    ByteRows rows = random_rows(150, 2100, 0.05, 11), rare = random_rows(150, 2100, 0.00005, 12);
    const int64_t before = threads_at_rest();
    const struct {
        KernelKind kind;
        MissingPolicy missing;
        ByteRows* rows;
    } runs[] = {{KernelKind::ibs, MissingPolicy::pairwise, &rows},
                {KernelKind::ibs, MissingPolicy::mean, &rows},
                {KernelKind::weighted_ibs, MissingPolicy::pairwise, &rows},  // derived: a tally pass first
                {KernelKind::interaction, MissingPolicy::drop, &rare}};
    for (const auto& run : runs) {
        std::vector<double> undisturbed(150 * 150), kernel(150 * 150);
        Request rq = request_for(run.rows, run.kind, run.missing, undisturbed.data());
        rq.threads = threads;
        rq.block_markers = 256;
        StopAt never{0};
        rq.interrupted = stop_at;
        rq.context = &never;
        Report report;
        ASSERT_EQ(talvo::data::compute_kernel(rq, &report, nullptr), Outcome::ok);
        ASSERT_GE(never.polls, report.blocks);
        ASSERT_GE(report.blocks, 9);
        rq.kernel = kernel.data();
        for (int at = 1; at <= never.polls + 1; ++at) {
            StopAt s{at};
            rq.context = &s;
            const Outcome o = talvo::data::compute_kernel(rq, nullptr, nullptr);
            if (at <= report.blocks) EXPECT_EQ(o, Outcome::interrupted) << "stopped at poll " << at;
            if (o == Outcome::interrupted) {
                EXPECT_EQ(s.polls, at) << "polled on after the stop request";
            } else {
                ASSERT_EQ(o, Outcome::ok);
                EXPECT_EQ(talvo_test::first_difference(undisturbed, kernel), -1) << "not stopped at poll " << at;
            }
            for (int wait = 0; wait < 200 && threads_of_this_process() > before; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(threads_of_this_process(), before) << "stopped at poll " << at;
        }
        // Cancel from another thread at a moment of its own: stopped, or the
        // undisturbed bits.
        for (int delay : {0, 1, 3, 7}) {
            volatile int32_t cancel = 0;
            Request c = rq;
            c.interrupted = nullptr;
            c.cancel = &cancel;
            std::thread canceller([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
            });
            const Outcome o = talvo::data::compute_kernel(c, nullptr, nullptr);
            canceller.join();
            if (o != Outcome::interrupted) {
                ASSERT_EQ(o, Outcome::ok);
                EXPECT_EQ(talvo_test::first_difference(undisturbed, kernel), -1) << "cancelled after " << delay << " ms";
            }
        }
    }
}

}  // namespace
}  // namespace engine_test
