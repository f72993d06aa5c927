// The kernel engine (engine.h): passes over the blocks of markers, the
// per-block work spread over the threads, and the last pass that turns the
// counts kept in the kernel matrix into the library's values.
//
// Between blocks every pair's running counts live in the kernel matrix
// itself, in the element (i, j), i <= j, as one 64-bit word of two 32-bit
// counts (IBS: the distance, and the markers called in both; interaction:
// S and Q), or as doubles (weighted: the sum s in (i, j) and, pair by pair,
// the weight total t in (j, i)). So the memory of a call is the kernel
// matrix and a few blocks, whatever M is. The last pass goes tile by tile,
// so that the half below the diagonal is written a tile's rows at a time.
#include "engine.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "block_rows.h"
#include "buffer.h"
#include "core/exactness.h"
#include "fast/packed/packed_bodies.h"
#include "literal/literal.h"
#include "marker_plan.h"
#include "worker_pool.h"

namespace talvo {
namespace data {

namespace {

constexpr int64_t kTile = packed::kTile;
constexpr size_t kTileCells = static_cast<size_t>(kTile * kTile);
constexpr int64_t kStripe = 128;         // individuals per task of the planes
constexpr int64_t kSelectMarkers = 16;   // markers per task of gathering rows
constexpr double kBlockBudget = 48e6;    // bytes of the block buffers
constexpr int64_t kMostBlockMarkers = 16384;  // whatever the budget allows: 32 chunks

void set_message(Failure* f, const char* text) {
    std::strncpy(f->message, text, sizeof f->message - 1);
    f->message[sizeof f->message - 1] = '\0';
}

class Engine {
public:
    Engine(const Request& rq, Report* report, Failure* failure)
        : rq_(rq), report_(report), failure_(failure), poll_(rq.cancel, rq.interrupted, rq.context) {}
    Outcome run();

private:
    Outcome check();
    Outcome allocate();
    int32_t block_size() const;
    Outcome read_block(int64_t k0, int32_t count, bool want_first_missing);
    void decide_block(int64_t k0, int32_t count);
    Outcome tally_rest(int64_t k0);
    Outcome plan_weights();
    Outcome count_block(int64_t k0, int32_t count, bool first, bool last);
    packed::FinishArgs finish_args() const;
    int finish_kind() const;
    void tile_ibs(const packed::PairTile& tile, bool first);
    void tile_interaction(const packed::PairTile& tile, bool first);
    void tile_weighted(const packed::PairTile& tile, int32_t worker, bool first);
    Outcome finish();
    double* at(int64_t i, int64_t j) const {
        return rq_.kernel + static_cast<size_t>(i) * static_cast<size_t>(n_) + static_cast<size_t>(j);
    }

    const Request& rq_;
    Report* report_;
    Failure* failure_;
    StopPoll poll_;
    WorkerPool* pool_ = nullptr;
    packed::Bodies bodies_{};

    int64_t n_ = 0, m_ = 0;
    int64_t source_bytes_ = 0;
    bool identity_ = false;
    bool pairwise_ = false;
    bool weighted_ = false;
    bool derived_ = false;
    int32_t planes_ = 2;
    int32_t block_ = 0;
    int32_t current_markers_ = 0;  // markers of the block being counted

    Buffer<uint8_t> raw_;
    Buffer<uint8_t> selected_;
    int64_t stride_ = 0;
    Buffer<MarkerTally> tallies_;
    Buffer<MarkerDecision> decisions_;
    Buffer<double> weights_;        // per marker of the selection (weighted)
    Buffer<double> block_weights_;  // per marker of a block, 0.0 where unused
    Buffer<uint64_t> planes_buf_;
    Buffer<uint8_t> codes_buf_;
    Buffer<int64_t> called_;
    Buffer<double> sums_;
    Buffer<unsigned char> tables_;
    size_t table_bytes_ = 0;
    Buffer<packed::PairTile> tiles_;
    size_t tile_count_ = 0;
    Buffer<int64_t> block_markers_;  // the source markers of a block, when the selection is all of them
    BlockMasks masks_;

    double total_ = 0.0;
    int64_t used_ = 0;
    bool counted_ = false;  // a block has been counted into the kernel matrix
    bool planned_ = false;  // decisions_ came from a tally pass of their own
    Outcome outcome_ = Outcome::ok;
    int64_t first_missing_individual_ = -1, first_missing_marker_ = -1;
};

Outcome Engine::check() {
    const Request& rq = rq_;
    if (rq.rows == nullptr || (rq.kernel == nullptr && rq.n > 0)) {
        set_message(failure_, "no source or no kernel matrix");
        return Outcome::bad_request;
    }
    const int64_t source_n = rq.rows->individuals();
    n_ = rq.individuals == nullptr ? source_n : rq.n;
    m_ = rq.markers == nullptr ? rq.rows->markers() : rq.m;
    if (n_ < 0 || m_ < 0 || n_ > INT32_MAX || m_ > INT32_MAX) {
        set_message(failure_, "the library computes kernels of at most 2147483647 individuals and markers");
        return Outcome::bad_request;
    }
    if (rq.kind == KernelKind::weighted_ibs && rq.weights == nullptr && m_ >= (int64_t{1} << 30)) {
        set_message(failure_, "weights are derived for at most 1073741823 markers");
        return Outcome::bad_request;
    }
    identity_ = rq.individuals == nullptr;
    if (!identity_) {
        bool in_order = n_ == source_n;
        for (int64_t r = 0; r < n_; ++r) {
            const int64_t s = rq.individuals[r];
            if (s < 0 || s >= source_n) {
                failure_->individual = r;
                return Outcome::index;
            }
            in_order = in_order && s == r;
        }
        identity_ = in_order;
    }
    if (rq.markers != nullptr) {
        const int64_t source_m = rq.rows->markers();
        for (int64_t k = 0; k < m_; ++k) {
            if (rq.markers[k] < 0 || rq.markers[k] >= source_m) {
                failure_->marker = k;
                return Outcome::index;
            }
        }
    }
    source_bytes_ = (source_n + 3) / 4;
    pairwise_ = rq.missing == MissingPolicy::pairwise;
    weighted_ = rq.kind == KernelKind::weighted_ibs;
    derived_ = weighted_ && rq.weights == nullptr;
    planes_ = rq.kind == KernelKind::ibs && pairwise_ ? 3 : 2;
    // The interaction kernel's values are exact integers up to 2^25 markers
    // (codes 0..2), and only those are computed; with drop the markers used
    // are known at the end.
    if (rq.kind == KernelKind::interaction && rq.missing != MissingPolicy::drop &&
        !interaction_integer_exact(static_cast<int32_t>(m_), 2))
        return Outcome::too_many_markers;
    return Outcome::ok;
}

int32_t Engine::block_size() const {
    if (rq_.block_markers > 0) return rq_.block_markers;
    const double groups = static_cast<double>((n_ + 3) / 4);
    const double per_marker = static_cast<double>(source_bytes_) + static_cast<double>(selected_stride(n_)) +
                              (weighted_ ? 4.0 * groups : groups * planes_ / 2.0);
    int64_t b = static_cast<int64_t>(kBlockBudget / per_marker) / packed::kChunkMarkers * packed::kChunkMarkers;
    if (b < packed::kChunkMarkers) b = packed::kChunkMarkers;
    if (b > kMostBlockMarkers) b = kMostBlockMarkers;
    const int64_t whole = (m_ + 63) / 64 * 64;
    if (b > whole) b = whole < 64 ? 64 : whole;
    return static_cast<int32_t>(b);
}

Outcome Engine::allocate() {
    block_ = block_size();
    const size_t rows = static_cast<size_t>((block_ + 63) / 64 * 64);
    stride_ = selected_stride(n_);
    const size_t groups = static_cast<size_t>((n_ + 3) / 4);
    bool ok = raw_.allocate(static_cast<size_t>(block_) * static_cast<size_t>(source_bytes_) + 64) &&
              selected_.allocate(rows * static_cast<size_t>(stride_) + 64) &&
              tallies_.allocate(static_cast<size_t>(block_)) && decisions_.allocate(static_cast<size_t>(m_)) &&
              called_.allocate(groups * 4);
    const int32_t threads = pool_->size();
    if (weighted_) {
        table_bytes_ = packed::weighted_table_bytes();
        ok = ok && weights_.allocate(static_cast<size_t>(m_)) && block_weights_.allocate(rows) &&
             codes_buf_.allocate(groups * 4 * rows) &&
             sums_.allocate(2 * kTileCells * static_cast<size_t>(threads)) &&
             tables_.allocate(table_bytes_ * static_cast<size_t>(threads));
    } else {
        const packed::PlaneBlock shape{nullptr, static_cast<int64_t>(groups), planes_, block_};
        ok = ok && planes_buf_.allocate(shape.size_words());
    }
    const int64_t sides = (n_ + kTile - 1) / kTile;
    tile_count_ = static_cast<size_t>(sides * (sides + 1) / 2);
    ok = ok && tiles_.allocate(tile_count_) && masks_.allocate(block_) &&
         (rq_.markers != nullptr || block_markers_.allocate(static_cast<size_t>(block_)));
    if (!ok) return Outcome::memory;
    size_t t = 0;
    for (int64_t a = 0; a < sides; ++a)
        for (int64_t b = a; b < sides; ++b) {
            const int64_t r1 = (a + 1) * kTile < n_ ? (a + 1) * kTile : n_;
            const int64_t c1 = (b + 1) * kTile < n_ ? (b + 1) * kTile : n_;
            tiles_[t++] = {a * kTile, r1, b * kTile, c1};
        }
    return Outcome::ok;
}

// Reads markers [k0, k0 + count) of the selection, gathers the selected rows
// and tallies them.
Outcome Engine::read_block(int64_t k0, int32_t count, bool want_first_missing) {
    if (poll_.stop_requested(true)) return Outcome::interrupted;
    const int64_t* markers = rq_.markers != nullptr ? rq_.markers + k0 : block_markers_.data();
    if (rq_.markers == nullptr)
        for (int32_t j = 0; j < count; ++j) block_markers_[static_cast<size_t>(j)] = k0 + j;
    if (!rq_.rows->read(markers, count, raw_.data(), failure_)) {
        if (failure_->marker >= 0) failure_->marker += k0;  // the reader counts from the block's first
        return Outcome::reader;
    }
    ++report_->blocks;
    const int64_t* selection = identity_ ? nullptr : rq_.individuals;
    auto work = [&](int64_t item, int32_t) {
        const int64_t j1 = (item + 1) * kSelectMarkers < count ? (item + 1) * kSelectMarkers : count;
        for (int64_t j = item * kSelectMarkers; j < j1; ++j) {
            uint8_t* out = selected_.data() + static_cast<size_t>(j) * static_cast<size_t>(stride_);
            select_row(raw_.data() + static_cast<size_t>(j) * static_cast<size_t>(source_bytes_), selection, n_, out,
                       stride_);
            tallies_[static_cast<size_t>(j)] = tally_row(out, n_, want_first_missing);
        }
    };
    if (!pool_->for_each((count + kSelectMarkers - 1) / kSelectMarkers, work, poll_)) return Outcome::interrupted;
    // Rows past the block's last marker, up to a whole 64, are zero.
    const int32_t whole = (count + 63) / 64 * 64;
    std::memset(selected_.data() + static_cast<size_t>(count) * static_cast<size_t>(stride_), 0,
                static_cast<size_t>(whole - count) * static_cast<size_t>(stride_));
    return Outcome::ok;
}

// Decisions and the report for markers [k0, k0 + count), from the tallies.
void Engine::decide_block(int64_t k0, int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        const MarkerTally& t = tallies_[static_cast<size_t>(j)];
        const int64_t k = k0 + j;
        const Outcome before = outcome_;
        const MarkerDecision d = decide_marker(t, n_, rq_, &outcome_);
        decisions_[static_cast<size_t>(k)] = d;
        if (before == Outcome::ok && outcome_ != Outcome::ok) failure_->marker = k;
        if (t.missing > 0) {
            report_->total_missing += t.missing;
            ++report_->markers_with_missing;
            if (t.first_missing >= 0 &&
                (first_missing_individual_ < 0 || t.first_missing < first_missing_individual_)) {
                first_missing_individual_ = t.first_missing;
                first_missing_marker_ = k;
            }
        }
        if (d.use == kMarkerUsed) ++used_;
        if (report_->missing_calls != nullptr) report_->missing_calls[k] = t.missing;
        if (report_->counted_allele2 != nullptr) report_->counted_allele2[k] = d.counts_allele2;
        if (report_->fill_codes != nullptr) report_->fill_codes[k] = d.fill;
        if (report_->marker_use != nullptr) report_->marker_use[k] = d.use;
        if (report_->underivable != nullptr)
            report_->underivable[k] = derived_ && d.use != kMarkerDropped && weight_underivable(d.column_sum);
    }
}

// Tallies the markers from k0 on without counting them, so that a failed
// call still reports every marker.
Outcome Engine::tally_rest(int64_t k0) {
    const bool first = rq_.missing == MissingPolicy::error;
    for (int64_t k = k0; k < m_; k += block_) {
        const int32_t count = static_cast<int32_t>(m_ - k < block_ ? m_ - k : block_);
        const Outcome o = read_block(k, count, first);
        if (o != Outcome::ok) return o;
        decide_block(k, count);
    }
    return Outcome::ok;
}

// Derived weights need the number of markers used before any pair is
// summed: a tally pass of its own settles every decision first.
Outcome Engine::plan_weights() {
    if (derived_) {
        const Outcome o = tally_rest(0);
        if (o != Outcome::ok) return o;
        planned_ = true;
        if (outcome_ != Outcome::ok) {
            if (outcome_ == Outcome::missing_calls) {
                failure_->individual = first_missing_individual_;
                failure_->marker = first_missing_marker_;
            }
            return outcome_;
        }
        report_->markers_used = used_;
        if (m_ > 0 && used_ == 0) return Outcome::none_kept;
        const double alpha = weight_numerator(static_cast<int32_t>(used_));
        for (int64_t k = 0; k < m_; ++k) {
            const MarkerDecision& d = decisions_[static_cast<size_t>(k)];
            weights_[static_cast<size_t>(k)] = d.use == kMarkerUsed ? derived_weight(alpha, d.column_sum) : 0.0;
        }
    } else {
        for (int64_t k = 0; k < m_; ++k) weights_[static_cast<size_t>(k)] = rq_.weights[k];
    }
    return Outcome::ok;
}

void Engine::tile_ibs(const packed::PairTile& tile, bool first) {
    const packed::PlaneBlock block{planes_buf_.data(), (n_ + 3) / 4, planes_, current_markers_};
    bodies_.ibs_counts(block, tile, {rq_.kernel, n_, first});
}

void Engine::tile_interaction(const packed::PairTile& tile, bool first) {
    const packed::PlaneBlock block{planes_buf_.data(), (n_ + 3) / 4, planes_, current_markers_};
    bodies_.interaction_counts(block, tile, {rq_.kernel, n_, first});
}

void Engine::tile_weighted(const packed::PairTile& tile, int32_t worker, bool first) {
    double* s = sums_.data() + 2 * kTileCells * static_cast<size_t>(worker);
    double* t = s + kTileCells;
    const int64_t width = (tile.c1 - tile.c0 + 3) / 4 * 4;
    for (int64_t i = tile.r0; i < tile.r1; ++i) {
        const size_t a = static_cast<size_t>(i - tile.r0) * kTile;
        for (int64_t b = 0; b < width; ++b) {
            const int64_t j = tile.c0 + b;
            const bool pair = j > i && j < tile.c1;
            s[a + static_cast<size_t>(b)] = pair && !first ? *at(i, j) : 0.0;
            t[a + static_cast<size_t>(b)] = pair && !first && pairwise_ ? *at(j, i) : 0.0;
        }
    }
    const packed::CodeBlock codes{codes_buf_.data(), (block_ + 63) / 64 * 64, current_markers_};
    bodies_.weighted_sums(codes, block_weights_.data(), tile, pairwise_, s, t,
                          tables_.data() + table_bytes_ * static_cast<size_t>(worker));
    for (int64_t i = tile.r0; i < tile.r1; ++i) {
        const size_t a = static_cast<size_t>(i - tile.r0) * kTile;
        for (int64_t j = i + 1 > tile.c0 ? i + 1 : tile.c0; j < tile.c1; ++j) {
            *at(i, j) = s[a + static_cast<size_t>(j - tile.c0)];
            if (pairwise_) *at(j, i) = t[a + static_cast<size_t>(j - tile.c0)];
        }
    }
}

// Markers [k0, k0 + count), already read and decided: their planes (or
// codes), then every tile of pairs; after the last block each tile is
// finished at once, while its counts are in the caches.
Outcome Engine::count_block(int64_t k0, int32_t count, bool first, bool last) {
    current_markers_ = count;
    masks_.build(decisions_.data() + k0, count);
    const packed::MarkerMasks masks = masks_.view();
    const packed::RowBlock rows{selected_.data(), stride_, count};
    int64_t* called = pairwise_ ? called_.data() : nullptr;
    if (weighted_) {
        const int32_t whole = (count + 63) / 64 * 64;
        for (int32_t j = 0; j < whole; ++j)
            block_weights_[static_cast<size_t>(j)] =
                j < count && decisions_[static_cast<size_t>(k0 + j)].use == kMarkerUsed
                    ? weights_[static_cast<size_t>(k0 + j)]
                    : 0.0;
        // The library's weight total: +0.0, plus each weight used, in
        // marker order.
        if (!pairwise_)
            for (int32_t j = 0; j < count; ++j)
                if (decisions_[static_cast<size_t>(k0 + j)].use == kMarkerUsed)
                    total_ = total_ + weights_[static_cast<size_t>(k0 + j)];
    }
    const packed::PlaneBlock planes{planes_buf_.data(), (n_ + 3) / 4, planes_, count};
    const packed::CodeBlock codes{codes_buf_.data(), (block_ + 63) / 64 * 64, count};
    auto stripes = [&](int64_t item, int32_t) {
        const int64_t first_individual = item * kStripe;
        const int64_t left = n_ - first_individual;
        const packed::StripeTask task{rows, masks, first_individual, left < kStripe ? left : kStripe, n_, called};
        if (weighted_)
            bodies_.codes_from_rows(task, codes, pairwise_);
        else
            bodies_.planes_from_rows(task, planes);
    };
    if (!pool_->for_each((n_ + kStripe - 1) / kStripe, stripes, poll_)) return Outcome::interrupted;
    counted_ = true;
    const packed::FinishArgs done = finish_args();
    auto tiles = [&](int64_t item, int32_t worker) {
        const packed::PairTile& tile = tiles_[static_cast<size_t>(item)];
        switch (rq_.kind) {
            case KernelKind::ibs: tile_ibs(tile, first); break;
            case KernelKind::interaction: tile_interaction(tile, first); break;
            case KernelKind::weighted_ibs: tile_weighted(tile, worker, first); break;
        }
        if (last) bodies_.finish_tile(done, tile, finish_kind());
    };
    return pool_->for_each(static_cast<int64_t>(tile_count_), tiles, poll_) ? Outcome::ok : Outcome::interrupted;
}

packed::FinishArgs Engine::finish_args() const {
    return {rq_.kernel, n_, pairwise_, counted_, static_cast<uint64_t>(used_), total_, called_.data()};
}

int Engine::finish_kind() const {
    return rq_.kind == KernelKind::ibs ? 0 : rq_.kind == KernelKind::weighted_ibs ? 1 : 2;
}

// The last pass on its own, when no block was counted (no markers).
Outcome Engine::finish() {
    const packed::FinishArgs args = finish_args();
    const int kind = finish_kind();
    auto tiles = [&](int64_t t, int32_t) { bodies_.finish_tile(args, tiles_[static_cast<size_t>(t)], kind); };
    return pool_->for_each(static_cast<int64_t>(tile_count_), tiles, poll_) ? Outcome::ok : Outcome::interrupted;
}

Outcome Engine::run() {
    Outcome o = check();
    if (o != Outcome::ok) return o;
    WorkerPool pool(rq_.threads);
    pool_ = &pool;
    report_->threads = pool.size();
    const Path path = rq_.path == Path::literal ? packed::widest_path(detect_cpu_features()) : rq_.path;
    bodies_ = packed::bodies_for(path);
    report_->path = bodies_.path;
    o = allocate();
    if (o != Outcome::ok) return o;
    if (weighted_) {
        o = plan_weights();
        if (o != Outcome::ok) return o;
    }
    const bool first_missing = rq_.missing == MissingPolicy::error;
    for (int64_t k0 = 0; k0 < m_; k0 += block_) {
        const int32_t count = static_cast<int32_t>(m_ - k0 < block_ ? m_ - k0 : block_);
        o = read_block(k0, count, first_missing);
        if (o != Outcome::ok) return o;
        if (!planned_) {
            decide_block(k0, count);
            if (outcome_ != Outcome::ok) {
                // Every marker tallied, then the first failure reported.
                o = tally_rest(k0 + count);
                if (o != Outcome::ok) return o;
                if (outcome_ == Outcome::missing_calls) {
                    failure_->individual = first_missing_individual_;
                    failure_->marker = first_missing_marker_;
                }
                return outcome_;
            }
        }
        const bool last = k0 + count == m_;
        if (last) {
            // Every marker decided: what the values need is known.
            report_->markers_used = used_;
            if (used_ == 0) return Outcome::none_kept;
            if (rq_.kind == KernelKind::interaction && !interaction_integer_exact(static_cast<int32_t>(used_), 2))
                return Outcome::too_many_markers;
        }
        o = count_block(k0, count, k0 == 0, last);
        if (o != Outcome::ok) return o;
    }
    report_->weight_total = total_;
    if (weighted_ && report_->weights != nullptr)
        for (int64_t k = 0; k < m_; ++k)
            report_->weights[k] =
                decisions_[static_cast<size_t>(k)].use == kMarkerUsed ? weights_[static_cast<size_t>(k)] : 0.0;
    return m_ == 0 ? finish() : Outcome::ok;
}

}  // namespace

Outcome compute_kernel(const Request& request, Report* report, Failure* failure) {
    Report scratch;
    Failure none;
    Engine engine(request, report != nullptr ? report : &scratch, failure != nullptr ? failure : &none);
    return engine.run();
}

}  // namespace data
}  // namespace talvo
