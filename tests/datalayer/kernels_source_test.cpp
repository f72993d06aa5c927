// Kernels straight from a source through the C API: the same bits as its
// genotypes decoded and handed to the in-memory entry, under every policy,
// counting either allele, for any selection and thread count; the pairwise
// policy the same from the file's rows as from the codes packed; refusals
// worded as for in-memory codes, naming markers and individuals by id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codes_view.h"
#include "talvo_data.h"
#include "temp_folder.h"

namespace {

// n individuals x m markers, random calls, about `missing` of them missing;
// marker 0 has none missing (for the error policy's selections).
std::string write_fileset(const talvo_test::TempFolder &folder, int n, int m, double missing, uint32_t seed) {
    // The C++ standard fixes this engine's sequence and only raw draws with % are used, so one
    // seed gives the same files with every standard library. Adding or moving a draw changes all
    // the calls after it.
    std::mt19937 random(seed);
    const std::string prefix = folder.path + "/set";
    // A PLINK .bed starts with two magic bytes and a mode byte; 01 there means one row of calls
    // per marker, the order in which the loop below appends them.
    std::string fam, bim, bed("\x6c\x1b\x01", 3);
    for (int i = 0; i < n; ++i) fam += "f i" + std::to_string(i) + " 0 0 1 -9\n";
    for (int k = 0; k < m; ++k) {
        bim += "1 rs" + std::to_string(k) + " 0 " + std::to_string(k + 1) + " A G\n";
        // Four calls go in a byte, rounded up: 23 individuals need (23 + 3) / 4 = 6 bytes, and the
        // two bits left over in the last one stay 0.
        std::string row(static_cast<size_t>((n + 3) / 4), '\0');
        for (int i = 0; i < n; ++i) {
            // Code 01 means a missing call in a .bed, so a draw of 1 is moved to 11 and missing
            // calls come only from the second draw below.
            unsigned bits = static_cast<unsigned>(random() % 3);
            bits = bits == 1 ? 3 : bits;  // 00, 10, 11
            // With missing = 0.03 a draw below 30 of 1000 makes the call missing; with 0.0 no draw
            // does. The test of k comes first, so marker 0 takes one draw per call, not two.
            if (k > 0 && random() % 1000 < missing * 1000) bits = 1;
            // The first individual sits in the lowest bits: i = 5 with code 11 goes to byte 1,
            // shifted left by 2. The OR relies on the row having started as zeros.
            row[static_cast<size_t>(i / 4)] |= static_cast<char>(bits << (2 * (i % 4)));
        }
        bed += row;
    }
    // The three pairs share one type, which the braced list needs. Mode "wb" keeps the .bed bytes
    // as they are, and the returned prefix has no extension, as talvo_open_plink is given it.
    for (const auto &file : {std::make_pair(".fam", fam), std::make_pair(".bim", bim), std::make_pair(".bed", bed)}) {
        FILE *f = std::fopen((prefix + file.first).c_str(), "wb");
        std::fwrite(file.second.data(), 1, file.second.size(), f);
        std::fclose(f);
    }
    return prefix;
}

// What one kernel call returned and wrote, in a form both paths share, so that a test can compare
// them field by field.
struct Outcome {
    int rc;
    std::string message;
    std::vector<double> kernel, weights;
    std::vector<int64_t> missing;
    std::vector<uint8_t> use;
    std::vector<int32_t> fill;
    int64_t used = -1;
};

// Points a report at the vectors of `o`, so `o` must stay alive and its vectors unresized until
// the kernel call is over. They are filled with marker values first: an entry that only one of the
// two paths writes then shows as a difference, unless it happens to be written with that same
// value.
talvo_kernel_report report_into(Outcome &o, int64_t n, int64_t m) {
    o.kernel.assign(static_cast<size_t>(n * n), -5.0);
    o.weights.assign(static_cast<size_t>(m), -1.0);
    o.missing.assign(static_cast<size_t>(m), -1);
    o.use.assign(static_cast<size_t>(m), 9);
    o.fill.assign(static_cast<size_t>(m), -9);
    talvo_kernel_report r;
    // Fields not set below stay zero or null.
    std::memset(&r, 0, sizeof r);
    r.weights = o.weights.data();
    r.missing_calls = o.missing.data();
    r.marker_use = o.use.data();
    r.fill_codes = o.fill.data();
    return r;
}

// Buffers are sized from the counts in the selection, so the counts must be right even where a
// list is null and stands for everything.
Outcome from_source(talvo_source *source, const talvo_selection &sel, const talvo_kernel_options &options,
                    int32_t threads = 1) {
    Outcome o;
    talvo_kernel_report r = report_into(o, sel.n_individuals, sel.n_markers);
    const talvo_host host = {TALVO_DIALECT_PYTHON, threads, nullptr, nullptr, nullptr};
    talvo_status status;
    o.rc = talvo_kernel_source(source, &sel, &options, o.kernel.data(), &r, &host, &status);
    o.message = status.message;
    o.used = r.markers_used;
    return o;
}

// The reference path: decode the selection to codes and a mask, then hand those to the in-memory
// entry with the same options. It checks with EXPECT because ASSERT returns without a value and
// cannot be used in a function that returns an Outcome.
Outcome through_codes(talvo_source *source, const talvo_selection &sel, const talvo_kernel_options &options) {
    const int64_t n = sel.n_individuals, m = sel.n_markers;
    std::vector<int32_t> codes(static_cast<size_t>(n * m));
    std::vector<uint8_t> mask(static_cast<size_t>(n * m));
    talvo_status status;
    // The allele to count is applied here, while decoding, and the codes come out with all markers
    // of one individual together.
    EXPECT_EQ(talvo_decode(source, &sel, options.count, TALVO_INDIVIDUAL_MAJOR, -1, codes.data(), mask.data(), nullptr,
                           nullptr, &status),
              TALVO_OK)
        << status.message;
    const talvo_genotypes g = talvo_test::codes_view(codes, mask, n, m);
    Outcome o;
    talvo_kernel_report r = report_into(o, n, m);
    o.rc = talvo_kernel_codes(&g, &options, o.kernel.data(), &r, nullptr, &status);
    o.message = status.message;
    o.used = r.markers_used;
    return o;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The folder is declared before the source because the constructor writes the files into it before
// opening them.
struct Fixture {
    talvo_test::TempFolder folder;
    talvo_source *source = nullptr;
    Fixture(int n, int m, double missing) {
        talvo_status status;
        EXPECT_EQ(talvo_open_plink(write_fileset(folder, n, m, missing, 9).c_str(), nullptr, &source, &status), TALVO_OK)
            << status.message;
    }
    // A destructor's body runs before the members are destroyed, so the source is closed while its
    // folder still exists.
    ~Fixture() { talvo_source_close(source); }
};

// Goes through 32 combinations: three kernels with derived or no weights plus the weighted one
// with supplied weights, times four policies, times two ways of counting.
TEST(KernelsOfSources, EqualDecodingThenTheInMemoryKernel) {
    Fixture f(23, 70, 0.03);
    // Nine of the 23 individuals, out of file order, so neither the order nor whole bytes of four
    // calls can be taken for granted. `first` names marker 0 twice, which makes duplicates part of
    // the test.
    std::vector<int64_t> who = {20, 3, 7, 0, 11, 12, 19, 5, 2}, all_people;
    for (int64_t i = 0; i < 23; ++i) all_people.push_back(i);
    std::vector<int64_t> markers, first = {0, 0};
    // The 35 odd markers from 69 down to 1, so the rows are wanted in the reverse of the file's
    // order.
    for (int64_t k = 69; k >= 0; k -= 2) markers.push_back(k);
    std::vector<double> supplied(70);
    for (size_t k = 0; k < supplied.size(); ++k) supplied[k] = 0.5 + static_cast<double>(k % 5);
    for (int32_t kernel : {TALVO_KERNEL_IBS, TALVO_KERNEL_WEIGHTED_IBS, TALVO_KERNEL_INTERACTION})
        for (int32_t missing : {TALVO_MISSING_ERROR, TALVO_MISSING_MEAN, TALVO_MISSING_DROP, TALVO_MISSING_PAIRWISE})
            for (int32_t count : {TALVO_COUNT_A1, TALVO_COUNT_MINOR})
                for (bool given : {false, true}) {
                    if (given && kernel != TALVO_KERNEL_WEIGHTED_IBS) continue;
                    // The error policy refuses missing calls, so it gets marker 0 alone, which has
                    // none for anyone; that is why it can take all 23 individuals.
                    const std::vector<int64_t> &people = missing == TALVO_MISSING_ERROR ? all_people : who;
                    const std::vector<int64_t> &chosen = missing == TALVO_MISSING_ERROR ? first : markers;
                    const talvo_selection sel = {people.data(), static_cast<int64_t>(people.size()), chosen.data(),
                                                 static_cast<int64_t>(chosen.size())};
                    talvo_kernel_options o;
                    std::memset(&o, 0, sizeof o);
                    o.kernel = kernel;
                    o.missing = missing;
                    o.count = count;
                    o.weights = given ? supplied.data() : nullptr;
                    o.underivable = TALVO_UNDERIVABLE_LEAVE_OUT;
                    SCOPED_TRACE(testing::Message() << "kernel " << kernel << " missing " << missing << " count "
                                                    << count << " given " << given);
                    const Outcome a = from_source(f.source, sel, o), b = through_codes(f.source, sel, o);
                    ASSERT_EQ(a.rc, TALVO_OK) << a.message;
                    ASSERT_EQ(b.rc, TALVO_OK) << b.message;
                    EXPECT_TRUE(same_bits(a.kernel, b.kernel));
                    EXPECT_EQ(a.missing, b.missing);
                    EXPECT_EQ(a.use, b.use);
                    EXPECT_EQ(a.used, b.used);
                    // Under the pairwise policy the two paths are not held to the same fill codes,
                    // nor to the same weights below.
                    if (missing != TALVO_MISSING_PAIRWISE) EXPECT_EQ(a.fill, b.fill);
                    if (kernel == TALVO_KERNEL_WEIGHTED_IBS && missing != TALVO_MISSING_PAIRWISE)
                        EXPECT_EQ(a.weights, b.weights);
                    // Sums of doubles depend on the order of the additions, so equal bits with
                    // four threads mean that the division of the work does not show in the result.
                    if (missing == TALVO_MISSING_PAIRWISE) {
                        const Outcome threaded = from_source(f.source, sel, o, 4);
                        EXPECT_TRUE(same_bits(threaded.kernel, a.kernel));
                    }
                }
}

TEST(KernelsOfSources, RefusalsNameMarkersAndIndividualsById) {
    Fixture f(6, 5, 0.3);
    // The refusal needs a missing call among these individuals at markers 4 or 3, since marker 0
    // has none. That rests on the seed: another one, or another order of draws, may leave these
    // four calls complete.
    const int64_t people[] = {5, 1}, markers[] = {4, 0, 3};
    const talvo_selection sel = {people, 2, markers, 3};
    talvo_kernel_options o;
    // Zeroed options select the policy that refuses missing calls, as the expected message shows.
    std::memset(&o, 0, sizeof o);
    const Outcome a = from_source(f.source, sel, o);
    ASSERT_EQ(a.rc, TALVO_VALUE);
    EXPECT_NE(a.message.find("the genotypes chosen have "), std::string::npos) << a.message;
    EXPECT_NE(a.message.find("'rs"), std::string::npos) << a.message;
    EXPECT_NE(a.message.find("(first: individual "), std::string::npos) << a.message;
    EXPECT_NE(a.message.find("Choose missing=\"pairwise\" to use, for each pair, the markers called in both"),
              std::string::npos)
        << a.message;
    // In memory, pairwise needs codes 0, 1, 2.
    const std::vector<int32_t> codes = {0, 3, 1, 2};
    // The empty mask marks no call as missing, so the 3 above stands as a genotype code, and it is
    // what gets refused.
    const std::vector<uint8_t> mask;
    const talvo_genotypes g = talvo_test::codes_view(codes, mask, 2, 2);
    o.missing = TALVO_MISSING_PAIRWISE;
    double kernel[4];
    talvo_status status;
    EXPECT_EQ(talvo_kernel_codes(&g, &o, kernel, nullptr, nullptr, &status), TALVO_VALUE);
    EXPECT_NE(std::string(status.message).find("needs genotype codes"), std::string::npos) << status.message;
}

TEST(KernelsOfSources, NoMarkerChosenIsRefusedAsInMemory) {
    // An empty choice of markers is no kernel (the in-memory entry refuses
    // codes without markers), under every kernel and policy: not a matrix
    // of NaN and 1.0 reported as success.
    Fixture f(4, 3, 0.0);
    // C++ has no arrays of length zero, so the list holds one entry that the count of 0 leaves
    // out. The pointer is not null on purpose: a null list, as for the individuals here, stands
    // for all of them.
    const int64_t none[] = {0};
    const talvo_selection sel = {nullptr, 4, none, 0};
    for (int32_t kernel : {TALVO_KERNEL_IBS, TALVO_KERNEL_WEIGHTED_IBS, TALVO_KERNEL_INTERACTION})
        for (int32_t missing : {TALVO_MISSING_ERROR, TALVO_MISSING_PAIRWISE}) {
            talvo_kernel_options o;
            std::memset(&o, 0, sizeof o);
            o.kernel = kernel;
            o.missing = missing;
            const Outcome a = from_source(f.source, sel, o);
            EXPECT_EQ(a.rc, TALVO_VALUE) << kernel << " " << missing;
            EXPECT_EQ(a.message, "the genotypes chosen have no markers: the kernels need at least one");
        }
}

TEST(KernelsOfSources, UnderivableWeightsNameEveryMarkerAsInMemory) {
    // Markers 1 and 3 without a copy of allele 1 (the counted one): their
    // derived weights cannot be derived, and the refusal names both.
    talvo_test::TempFolder folder;
    const std::string prefix = folder.path + "/set";
    // Byte ff is code 11 four times, no copy of allele 1 for anyone. None of the rows has a
    // missing call, so the refusal can only come from the weights.
    const char rows[5] = {'\x2c', '\xff', '\x38', '\xff', '\x0b'};  // 4 individuals a byte
    std::string fam, bim, bed("\x6c\x1b\x01", 3);
    for (int i = 0; i < 4; ++i) fam += "f i" + std::to_string(i) + " 0 0 1 -9\n";
    for (int k = 0; k < 5; ++k) bim += "1 rs" + std::to_string(k) + " 0 " + std::to_string(k + 1) + " A G\n";
    bed.append(rows, 5);
    for (const auto &file : {std::make_pair(".fam", fam), std::make_pair(".bim", bim), std::make_pair(".bed", bed)}) {
        FILE *f = std::fopen((prefix + file.first).c_str(), "wb");
        std::fwrite(file.second.data(), 1, file.second.size(), f);
        std::fclose(f);
    }
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(prefix.c_str(), nullptr, &source, &status), TALVO_OK) << status.message;
    const talvo_selection sel = {nullptr, 4, nullptr, 5};
    talvo_kernel_options o;
    std::memset(&o, 0, sizeof o);
    // The weights pointer stays null, so weights are derived from the codes, and the zeroed
    // `underivable` makes a failure to derive one a refusal.
    o.kernel = TALVO_KERNEL_WEIGHTED_IBS;
    const Outcome a = from_source(source, sel, o), b = through_codes(source, sel, o);
    // Closed before the ASSERTs, which return from the test when they fail. Both outcomes hold
    // their own copies of the messages.
    talvo_source_close(source);
    ASSERT_EQ(a.rc, TALVO_VALUE);
    ASSERT_EQ(b.rc, TALVO_VALUE);
    // Markers are counted from 0 here, so marker 1 is 'rs1'. Only the source knows the ids; the
    // in-memory messages below have the index alone.
    for (const char *named : {"marker 1 'rs1' has codes adding up to 0", "marker 3 'rs3' has codes adding up to 0"})
        EXPECT_NE(a.message.find(named), std::string::npos) << a.message;
    for (const char *named : {"marker 1 has codes adding up to 0", "marker 3 has codes adding up to 0"})
        EXPECT_NE(b.message.find(named), std::string::npos) << b.message;
}

TEST(KernelsOfSources, AChangedFileIsRefused) {
    Fixture f(8, 4, 0.0);
    const std::string bed = std::string(talvo_source_path(f.source)) + ".bed";
    // Appending one byte after the open takes the file from 3 + 4 x 2 = 11 bytes to 12, while
    // every byte that was there stays the same.
    FILE *file = std::fopen(bed.c_str(), "ab");
    std::fputc(0, file);
    std::fclose(file);
    talvo_kernel_options o;
    std::memset(&o, 0, sizeof o);
    // A null selection takes the whole file, so the kernel is 8 x 8.
    std::vector<double> kernel(64);
    talvo_status status;
    EXPECT_EQ(talvo_kernel_source(f.source, nullptr, &o, kernel.data(), nullptr, nullptr, &status), TALVO_CHANGED);
    // Position 0 means that the message begins with the path, not merely that it holds it.
    EXPECT_EQ(std::string(status.message).find(bed + " changed after it was opened"), 0u) << status.message;
}

}  // namespace
