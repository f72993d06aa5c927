// A PLINK source through the C API, on what the shared cases cannot write
// down: FIFOs in place of its files (refused, never waited on), a folder as
// the prefix, files changed or replaced after opening (stamps), its tables
// as columns, ids and selections, stop requests, and many threads reading
// one source at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "talvo_data.h"
#include "temp_folder.h"

namespace {

void write_file(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// n individuals, m markers, every call coded by (i + k) % 4.
std::string fileset(const talvo_test::TempFolder &folder, int n, int m, const char *name = "set") {
    const std::string prefix = folder.path + "/" + name;
    std::string fam, bim, bed("\x6c\x1b\x01", 3);
    for (int i = 0; i < n; ++i) fam += "f" + std::to_string(i) + " i" + std::to_string(i) + " 0 0 " + std::to_string(i % 3) + (i % 2 ? " NA\n" : " 1.5\n");
    for (int k = 0; k < m; ++k) {
        bim += std::string(k % 2 ? "chr2" : "1") + " rs" + std::to_string(k) + " 0.25 " + std::to_string(100 * (k + 1)) + " A G\n";
        std::string row(static_cast<size_t>((n + 3) / 4), '\0');
        for (int i = 0; i < n; ++i) row[static_cast<size_t>(i / 4)] |= static_cast<char>(((i + k) % 4) << (2 * (i % 4)));
        bed += row;
    }
    write_file(prefix + ".fam", fam);
    write_file(prefix + ".bim", bim);
    write_file(prefix + ".bed", bed);
    return prefix;
}

struct Opened {
    talvo_source *source = nullptr;
    talvo_status status;
    int rc;
    explicit Opened(const std::string &prefix, const talvo_host *host = nullptr)
        : rc(talvo_open_plink(prefix.c_str(), host, &source, &status)) {}
    ~Opened() { talvo_source_close(source); }
};

TEST(PlinkSource, RefusesAFifoWithoutWaitingForAWriter) {
    for (const char *extension : {".fam", ".bim", ".bed"}) {
        talvo_test::TempFolder folder;
        const std::string prefix = fileset(folder, 4, 2);
        const std::string path = prefix + extension;
        ASSERT_EQ(std::remove(path.c_str()), 0);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Opened on a thread of its own: were the open to block, the test
        // fails after a few seconds instead of hanging (the thread is left).
        auto opened = std::async(std::launch::async, [prefix] {
            talvo_source *source = nullptr;
            talvo_status status;
            const int rc = talvo_open_plink(prefix.c_str(), nullptr, &source, &status);
            talvo_source_close(source);
            return std::make_pair(rc, std::string(status.message));
        });
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "opening a fileset whose " << extension << " is a FIFO blocked";
            std::_Exit(1);
        }
        const auto got = opened.get();
        EXPECT_EQ(got.first, TALVO_IO) << extension;
        EXPECT_EQ(got.second, path + " is a FIFO (named pipe), not a regular file");
    }
}

TEST(PlinkSource, AFolderIsNoPrefixAndAFileNameStandsForItsFileset) {
    talvo_test::TempFolder folder;
    for (const std::string &given : {folder.path, folder.path + "/", folder.path + "//"}) {
        Opened o(given);
        EXPECT_EQ(o.rc, TALVO_NOT_FOUND);
        EXPECT_EQ(std::string(o.status.message),
                  folder.path + " is a folder, not a fileset prefix: give the path of the fileset's files without "
                                "their extension (" + folder.path + "/NAME for " + folder.path + "/NAME.bed, .bim and .fam)")
            << given;
    }
    Opened root("/");
    EXPECT_EQ(std::string(root.status.message).find("/ is a folder, not a fileset prefix"), 0u) << root.status.message;

    const std::string prefix = fileset(folder, 5, 3);
    for (const char *extension : {".bed", ".bim", ".fam"}) {
        Opened o(prefix + extension);
        ASSERT_EQ(o.rc, TALVO_OK) << o.status.message;
        EXPECT_EQ(std::string(talvo_source_path(o.source)), prefix);
        EXPECT_EQ(talvo_source_markers(o.source), 3);
    }
}

TEST(PlinkSource, TablesAsColumns) {
    talvo_test::TempFolder folder;
    Opened o(fileset(folder, 5, 3));
    ASSERT_EQ(o.rc, TALVO_OK) << o.status.message;
    const talvo_column *columns = nullptr;
    int32_t count = 0;
    ASSERT_EQ(talvo_source_table(o.source, TALVO_TABLE_INDIVIDUALS, &columns, &count, &o.status), TALVO_OK);
    ASSERT_EQ(count, 6);
    const char *names[] = {"family", "id", "father", "mother", "sex", "phenotype"};
    for (int c = 0; c < 6; ++c) EXPECT_STREQ(columns[c].name, names[c]);
    EXPECT_EQ(std::string(columns[1].text, static_cast<size_t>(columns[1].text_bytes)),
              std::string("i0\0i1\0i2\0i3\0i4\0", 15));
    EXPECT_EQ(columns[4].kind, TALVO_COLUMN_INT64);
    EXPECT_EQ(columns[4].int64s[2], 2);
    EXPECT_EQ(columns[5].kind, TALVO_COLUMN_DOUBLE);
    ASSERT_NE(columns[5].missing, nullptr);
    EXPECT_EQ(columns[5].missing[0], 0);
    EXPECT_EQ(columns[5].doubles[0], 1.5);
    EXPECT_EQ(columns[5].missing[1], 1);
    EXPECT_TRUE(std::isnan(columns[5].doubles[1]));

    ASSERT_EQ(talvo_source_table(o.source, TALVO_TABLE_MARKERS, &columns, &count, &o.status), TALVO_OK);
    ASSERT_EQ(count, 6);
    EXPECT_STREQ(columns[0].name, "chromosome");
    EXPECT_STREQ(columns[3].name, "position");
    EXPECT_EQ(columns[3].int64s[2], 300);
    EXPECT_EQ(columns[2].doubles[1], 0.25);
    EXPECT_EQ(columns[3].missing, nullptr);
    EXPECT_EQ(talvo_source_table(o.source, 2, &columns, &count, &o.status), TALVO_VALUE);
}

TEST(PlinkSource, IdsAndSelections) {
    talvo_test::TempFolder folder;
    const std::string prefix = fileset(folder, 5, 3);
    // A repeated id: i1 twice.
    write_file(prefix + ".fam", "a i0 0 0 1 1\nb i1 0 0 1 1\nc i1 0 0 1 1\nd i3 0 0 1 1\ne i4 0 0 1 1\n");
    Opened o(prefix);
    ASSERT_EQ(o.rc, TALVO_OK) << o.status.message;
    auto text = [](const std::vector<const char *> &cells) {
        talvo_column c;
        std::memset(&c, 0, sizeof c);
        c.kind = TALVO_COLUMN_TEXT;
        c.length = static_cast<int64_t>(cells.size());
        c.strings = cells.data();
        return c;
    };
    std::vector<const char *> wanted = {"i4", "i0"}, unknown = {"i4", "x1", "x2"}, repeated = {"i1"};
    int64_t indices[8];
    talvo_column c = text(wanted);
    ASSERT_EQ(talvo_find_ids(o.source, TALVO_TABLE_INDIVIDUALS, &c, indices, nullptr, &o.status), TALVO_OK);
    EXPECT_EQ(indices[0], 4);
    EXPECT_EQ(indices[1], 0);
    c = text(unknown);
    EXPECT_EQ(talvo_find_ids(o.source, TALVO_TABLE_INDIVIDUALS, &c, indices, nullptr, &o.status), TALVO_KEY);
    EXPECT_STREQ(o.status.message, "individuals names 2 individuals not in the fileset: 'x1', 'x2'");
    c = text(repeated);
    EXPECT_EQ(talvo_find_ids(o.source, TALVO_TABLE_INDIVIDUALS, &c, indices, nullptr, &o.status), TALVO_VALUE);
    EXPECT_STREQ(o.status.message,
                 "individuals names individuals whose id the fileset has more than once: 'i1'; choose them by index instead");

    // By index (0-based in the API, counted in the host's words), by mask.
    const int64_t good[] = {2, 0}, bad[] = {1, 3, 5, -1};  // 3: just past the last marker
    talvo_column index;
    std::memset(&index, 0, sizeof index);
    index.kind = TALVO_COLUMN_INT64;
    index.int64s = good;
    index.length = 2;
    int64_t written = 0;
    ASSERT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &index, 0, indices, &written, nullptr, &o.status), TALVO_OK);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(indices[0], 2);
    index.int64s = bad;
    index.length = 4;
    const talvo_host r_host = {TALVO_DIALECT_R, 1, nullptr, nullptr, nullptr};
    EXPECT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &index, 0, indices, &written, nullptr, &o.status), TALVO_INDEX);
    EXPECT_STREQ(o.status.message, "markers has 3 indices outside 0 to 2 (0-based): 3, 5, -1");
    EXPECT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &index, 0, indices, &written, &r_host, &o.status), TALVO_INDEX);
    EXPECT_STREQ(o.status.message, "'markers' has 3 indices outside 1 to 3 (1-based): 4, 6, 0");
    const int64_t mask[] = {0, 1, 1}, short_mask[] = {1, 0};
    index.int64s = mask;
    index.length = 3;
    ASSERT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &index, 1, indices, &written, nullptr, &o.status), TALVO_OK);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(indices[0], 1);
    EXPECT_EQ(indices[1], 2);
    index.int64s = short_mask;
    index.length = 2;
    EXPECT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &index, 1, indices, &written, &r_host, &o.status), TALVO_VALUE);
    EXPECT_STREQ(o.status.message, "'markers' as TRUE/FALSE needs one value for each of the 3 markers; got 2");
    const double whole[] = {1.0}, part[] = {0.5};
    talvo_column numbers;
    std::memset(&numbers, 0, sizeof numbers);
    numbers.kind = TALVO_COLUMN_DOUBLE;
    numbers.length = 1;
    numbers.doubles = whole;
    ASSERT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &numbers, 0, indices, &written, nullptr, &o.status), TALVO_OK);
    EXPECT_EQ(indices[0], 1);
    numbers.doubles = part;
    EXPECT_EQ(talvo_select(o.source, TALVO_TABLE_MARKERS, &numbers, 0, indices, &written, nullptr, &o.status), TALVO_VALUE);
    EXPECT_STREQ(o.status.message, "markers has an index that is not a whole number: 0.5");
}

// The codes of the whole source, individual-major.
std::vector<int32_t> all_codes(talvo_source *source, talvo_status *status, int *rc) {
    std::vector<int32_t> codes(static_cast<size_t>(talvo_source_individuals(source) * talvo_source_markers(source)));
    *rc = talvo_decode(source, nullptr, TALVO_COUNT_A1, TALVO_INDIVIDUAL_MAJOR, -1, codes.data(), nullptr, nullptr,
                       nullptr, status);
    return codes;
}

TEST(PlinkSource, StampsSeeFilesChangedOrReplaced) {
    talvo_test::TempFolder folder;
    const std::string prefix = fileset(folder, 8, 4);
    Opened first(prefix);
    ASSERT_EQ(first.rc, TALVO_OK) << first.status.message;
    char stamp[TALVO_STAMP_SIZE];
    ASSERT_EQ(talvo_source_stamp(first.source, stamp, sizeof stamp, &first.status), TALVO_OK);
    EXPECT_EQ(std::string(stamp).find("talvo-stamp-1 host="), 0u);
    char small[8];
    EXPECT_EQ(talvo_source_stamp(first.source, small, sizeof small, &first.status), TALVO_VALUE);
    EXPECT_EQ(talvo_source_check(first.source, nullptr, &first.status), TALVO_OK);
    EXPECT_EQ(talvo_source_check(first.source, stamp, &first.status), TALVO_OK);
    {
        // Another process opening the same files checks them against the stamp.
        Opened again(prefix);
        EXPECT_EQ(talvo_source_check(again.source, stamp, &again.status), TALVO_OK) << again.status.message;
    }
    // On another host the device may differ; the rest may not.
    std::string elsewhere(stamp);
    elsewhere.replace(elsewhere.find("host=") + 5, elsewhere.find(' ', elsewhere.find("host=")) - elsewhere.find("host=") - 5, "other");
    const size_t bed = elsewhere.find("bed=") + 4;
    elsewhere.replace(bed, elsewhere.find(':', bed) - bed, "12345");
    EXPECT_EQ(talvo_source_check(first.source, elsewhere.c_str(), &first.status), TALVO_OK) << first.status.message;

    // A same-size .bed put in place by an atomic rename.
    std::string other_bed("\x6c\x1b\x01", 3);
    other_bed.append(8, '\xff');
    write_file(folder.path + "/new.bed", other_bed);
    ASSERT_EQ(std::rename((folder.path + "/new.bed").c_str(), (prefix + ".bed").c_str()), 0);
    EXPECT_EQ(talvo_source_check(first.source, nullptr, &first.status), TALVO_CHANGED);
    EXPECT_EQ(std::string(first.status.message).find(prefix + ".bed was replaced after it was opened"), 0u)
        << first.status.message;
    int rc = 0;
    all_codes(first.source, &first.status, &rc);
    EXPECT_EQ(rc, TALVO_CHANGED);
    {
        // The fileset opened anew is not the one of the first stamp.
        Opened again(prefix);
        ASSERT_EQ(again.rc, TALVO_OK);
        EXPECT_EQ(talvo_source_check(again.source, stamp, &again.status), TALVO_CHANGED);
        EXPECT_EQ(std::string(again.status.message).find(prefix + ".bed is not the file that was opened first"), 0u)
            << again.status.message;
    }
    // Changed in place (the same file, grown).
    {
        const std::string other = fileset(folder, 8, 4, "other");
        Opened o(other);
        FILE *f = std::fopen((other + ".bim").c_str(), "ab");
        std::fputs("1 extra 0 999 A G\n", f);
        std::fclose(f);
        EXPECT_EQ(talvo_source_check(o.source, nullptr, &o.status), TALVO_CHANGED);
        EXPECT_EQ(std::string(o.status.message).find(other + ".bim changed after it was opened"), 0u) << o.status.message;
        ASSERT_EQ(std::remove((other + ".fam").c_str()), 0);
        Opened gone(other);
        EXPECT_EQ(gone.rc, TALVO_NOT_FOUND);
    }
}

// The .bed rewritten in place while a call reads it (at the call's first
// poll, before its first read): the rows read come from the new bytes, so
// the call is refused as changed instead of returning a mix.
struct Rewrite {
    std::string path;
    int polls = 0;
};

int32_t rewrite_bed(void *context) {
    auto *r = static_cast<Rewrite *>(context);
    if (r->polls++ == 0) {
        FILE *f = std::fopen(r->path.c_str(), "r+b");
        std::fseek(f, 3, SEEK_SET);
        std::fputc(0xff, f);
        std::fclose(f);
        struct timespec later[2] = {{0, UTIME_OMIT}, {0, 0}};
        struct stat now;
        stat(r->path.c_str(), &now);
        later[1].tv_sec = now.st_mtim.tv_sec + 1;
        utimensat(AT_FDCWD, r->path.c_str(), later, 0);
    }
    return 0;
}

TEST(PlinkSource, AFileChangedWhileACallReadsItIsRefused) {
    for (int call = 0; call < 3; ++call) {
        talvo_test::TempFolder folder;
        const std::string prefix = fileset(folder, 8, 4);
        Opened o(prefix);
        ASSERT_EQ(o.rc, TALVO_OK) << o.status.message;
        Rewrite rewrite{prefix + ".bed"};
        const talvo_host host = {TALVO_DIALECT_PYTHON, 1, nullptr, rewrite_bed, &rewrite};
        std::vector<int32_t> codes(32);
        std::vector<int64_t> missing(4);
        std::vector<double> kernel(64);
        talvo_kernel_options options;
        std::memset(&options, 0, sizeof options);
        options.missing = TALVO_MISSING_PAIRWISE;
        const int rc = call == 0   ? talvo_decode(o.source, nullptr, TALVO_COUNT_A1, TALVO_INDIVIDUAL_MAJOR, -1,
                                                  codes.data(), nullptr, nullptr, &host, &o.status)
                       : call == 1 ? talvo_count_missing(o.source, nullptr, missing.data(), nullptr, &host, &o.status)
                                   : talvo_kernel_source(o.source, nullptr, &options, kernel.data(), nullptr, &host,
                                                         &o.status);
        EXPECT_GE(rewrite.polls, 1) << call;
        EXPECT_EQ(rc, TALVO_CHANGED) << call << ": " << o.status.message;
        EXPECT_EQ(std::string(o.status.message).find(prefix + ".bed changed after it was opened"), 0u)
            << o.status.message;
    }
}

// The tables are read a megabyte at a time: a field, a CR LF and a lone CR
// cut by a chunk's end read as if it were not there.
TEST(PlinkSource, LinesAcrossReadChunks) {
    const size_t chunk = size_t(1) << 20;
    talvo_test::TempFolder folder;
    const std::string prefix = fileset(folder, 1, 3);
    // Line 1 padded (a long id) so that line 2's position begins 3 bytes
    // before the first chunk's end and line 2 ends with a CR LF cut between
    // the second and third chunk.
    const std::string tail2 = " A G\r\n";
    std::string line1 = "1 ";
    const std::string rest1 = " 0 100 A G\n", head2 = "1 b 0 ";
    line1 += std::string(chunk - 3 - line1.size() - rest1.size() - head2.size(), 'a') + rest1;
    std::string line2 = head2 + "1234567" + " A ";
    line2 += std::string(2 * chunk - 1 - line1.size() - line2.size(), 'T') + "\r\n";  // A2, longer than a chunk
    const std::string bim = line1 + line2 + "1 c 0 300 A G\n";
    ASSERT_EQ(bim.find("1234567"), chunk - 3);
    ASSERT_EQ(bim.find("\r\n"), 2 * chunk - 1);
    write_file(prefix + ".bim", bim);
    {
        Opened o(prefix);
        ASSERT_EQ(o.rc, TALVO_OK) << o.status.message;
        const talvo_column *columns = nullptr;
        int32_t count = 0;
        ASSERT_EQ(talvo_source_table(o.source, TALVO_TABLE_MARKERS, &columns, &count, &o.status), TALVO_OK);
        EXPECT_EQ(columns[3].int64s[1], 1234567);
        EXPECT_EQ(columns[3].int64s[2], 300);
        const std::string a2(columns[5].text, static_cast<size_t>(columns[5].text_bytes));
        EXPECT_EQ(a2, "G" + std::string(1, '\0') + std::string(2 * chunk - 1 - line1.size() - head2.size() - 10, 'T') +
                          std::string(1, '\0') + "G" + std::string(1, '\0'));
    }
    // The same CR alone at the chunk's end, a LF nowhere near: refused, on line 2.
    std::string lone = bim;
    lone[2 * chunk] = 'X';
    write_file(prefix + ".bim", lone);
    Opened o(prefix);
    EXPECT_EQ(o.rc, TALVO_FORMAT);
    EXPECT_EQ(std::string(o.status.message), prefix + ".bim line 2: a carriage return (byte 0d) inside the line; a .bim "
                                                     "file's lines end with LF or CR LF");
}

int32_t stop_at_once(void *) { return 1; }

TEST(PlinkSource, StopsWhenAsked) {
    talvo_test::TempFolder folder;
    Opened o(fileset(folder, 40, 50));
    ASSERT_EQ(o.rc, TALVO_OK);
    std::vector<int32_t> codes(40 * 50);
    const volatile int32_t cancel = 1;
    talvo_host host = {TALVO_DIALECT_PYTHON, 1, &cancel, nullptr, nullptr};
    EXPECT_EQ(talvo_decode(o.source, nullptr, 0, 0, -1, codes.data(), nullptr, nullptr, &host, &o.status),
              TALVO_INTERRUPTED);
    EXPECT_STREQ(o.status.message, "interrupted");
    // interrupted() is called at a call's first poll (then every 50 ms).
    talvo_host asked = {TALVO_DIALECT_PYTHON, 1, nullptr, stop_at_once, nullptr};
    int64_t missing[50];
    EXPECT_EQ(talvo_count_missing(o.source, nullptr, missing, nullptr, &asked, &o.status), TALVO_INTERRUPTED);
    EXPECT_EQ(talvo_count_missing(o.source, nullptr, missing, nullptr, nullptr, &o.status), TALVO_OK);
    for (int k = 0; k < 50; ++k) EXPECT_EQ(missing[k], 10);  // code 1 (01) for one individual in four
}

// Asked to stop at its second poll, 60 ms after the first (polls call the
// host at most every 50 ms).
int32_t stop_at_second_poll(void *calls) {
    if (++*static_cast<int *>(calls) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    return *static_cast<int *>(calls) > 1;
}

// One read batch of 16 markers for 600 individuals, one row each: written
// into every row of the output, which a first touch of its pages can make
// slow, so the batch is polled within, between slices of individuals.
TEST(PlinkSource, StopsWithinOneReadBatchOfRows) {
    talvo_test::TempFolder folder;
    Opened o(fileset(folder, 600, 16));
    ASSERT_EQ(o.rc, TALVO_OK);
    std::vector<int32_t> codes(600 * 16);
    std::vector<int64_t> rows(600);
    for (int64_t r = 0; r < 600; ++r) rows[static_cast<size_t>(r)] = 599 - r;
    const talvo_selection chosen = {rows.data(), 600, nullptr, 0};
    for (int layout : {TALVO_INDIVIDUAL_MAJOR, TALVO_MARKER_MAJOR})
        for (const talvo_selection *selection : {static_cast<const talvo_selection *>(nullptr),
                                                 static_cast<const talvo_selection *>(&chosen)}) {
            int calls = 0;
            talvo_host host = {TALVO_DIALECT_PYTHON, 1, nullptr, stop_at_second_poll, &calls};
            const int rc = talvo_decode(o.source, selection, 0, layout, -1, codes.data(), nullptr, nullptr, &host,
                                        &o.status);
            // Marker-major, a batch writes its columns one after another: one poll.
            EXPECT_EQ(rc, layout == TALVO_INDIVIDUAL_MAJOR ? TALVO_INTERRUPTED : TALVO_OK) << layout;
            EXPECT_EQ(calls, layout == TALVO_INDIVIDUAL_MAJOR ? 2 : 1);
        }
}

TEST(PlinkSource, ManyThreadsReadOneSource) {
    talvo_test::TempFolder folder;
    Opened o(fileset(folder, 37, 301));
    ASSERT_EQ(o.rc, TALVO_OK);
    int rc = 0;
    const std::vector<int32_t> once = all_codes(o.source, &o.status, &rc);
    ASSERT_EQ(rc, TALVO_OK);
    std::vector<std::thread> threads;
    std::vector<int> same(16, 0);
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            talvo_status status;
            int code = 0;
            bool all = true;
            for (int round = 0; round < 20; ++round) all &= all_codes(o.source, &status, &code) == once && code == 0;
            same[static_cast<size_t>(t)] = all;
        });
    for (auto &t : threads) t.join();
    for (int t = 0; t < 16; ++t) EXPECT_TRUE(same[static_cast<size_t>(t)]) << "thread " << t;
}

}  // namespace
