// Several threads call all three kernels at once, by every route, on shared
// read-only genotypes, each into its own kernel matrix (and its own weight
// vector when deriving); every result, errno and set of floating-point flags
// equals the single-threaded one. One data set has negative column sums, so
// the threads deriving weights from it see EDOM while the others, running at
// the same moment, keep errno at 0.
//
// The threads start together and walk the calls from different points, so
// different kernels and routes overlap. Built under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "random_genotypes.h"
#include "routes.h"
#include "talvo_library.h"

namespace talvo_test {
namespace {

struct DataSet {
    int32_t n, m;
    std::vector<int32_t> genotypes;
    std::vector<double> weights;
};

struct Job {
    const DataSet* data;
    Kernel kernel;
    Route route;
};

struct Observed {
    Outputs out;
    int error;  // errno after the call
    int flags;  // floating-point exception flags raised by the call
};

Observed run_job(const Job& job) {
    Observed seen;
    errno = 0;
    std::feclearexcept(FE_ALL_EXCEPT);
    seen.out = outputs_of(job.route, job.kernel, job.data->genotypes, job.data->n, job.data->m,
                          job.data->weights);
    seen.flags = std::fetestexcept(FE_ALL_EXCEPT);
    seen.error = errno;
    return seen;
}

// Releases every waiting thread at once.
class StartLine {
public:
    explicit StartLine(int count) : waiting_(count) {}
    void arrive_and_wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (--waiting_ == 0) go_.notify_all();
        go_.wait(lock, [this] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable go_;
    int waiting_;
};

TEST(Concurrency, AllKernelsAtOnceMatchTheSingleThreadedResults) {
    TalvoLibrary::get();  // loaded once, before any thread calls it
    const DataSet data[] = {
        {64, 1200, random_genotypes(64, 1200, Codes::allele_counts, 71), test_weights(1200, 72)},
        {29, 700, random_genotypes(29, 700, Codes::small_signed, 73), test_weights(700, 74)},
    };
    std::vector<Job> jobs;
    for (const DataSet& d : data)
        for (Kernel kernel : kAllKernels)
            for (const Route& route : all_routes()) jobs.push_back({&d, kernel, route});

    std::vector<Observed> expected;
    for (const Job& job : jobs) expected.push_back(run_job(job));
    bool some_edom = false;
    for (const Observed& e : expected) some_edom = some_edom || e.error == EDOM;
    ASSERT_TRUE(some_edom) << "the signed data set should give a negative column sum";

    const int threads = 4;
    StartLine start(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (size_t step = 0; step < jobs.size(); ++step) {
                const size_t at = (step + static_cast<size_t>(t) * jobs.size() / threads) % jobs.size();
                const Observed seen = run_job(jobs[at]);
                const Job& job = jobs[at];
                const char* what = kernel_name(job.kernel);
                EXPECT_TRUE(same_outputs(expected[at].out, seen.out))
                    << what << " by " << job.route.name << " on thread " << t;
                EXPECT_EQ(expected[at].error, seen.error) << what << " by " << job.route.name;
                EXPECT_EQ(expected[at].flags, seen.flags) << what << " by " << job.route.name;
            }
        });
    for (std::thread& th : pool) th.join();
}

}  // namespace
}  // namespace talvo_test
