// Windows by markers and by base pairs for every window and step up to past
// the chromosomes' lengths, against the rules of talvo_data.h carried out
// by brute force here: a chromosome's markers by position (ties in file
// order), chromosomes in the order of their first marker, one chromosome
// written two ways, ties, gaps longer than a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "talvo_data.h"
#include "temp_folder.h"

namespace {

struct Marker {
    const char *chromosome;
    int64_t position;
};

// "1" and "01" are one chromosome; positions out of order, tied, far apart.
const Marker kMarkers[] = {{"2", 40}, {"1", 30}, {"1", 10}, {"01", 10}, {"1", 11}, {"2", 41},
                           {"1", 29}, {"1", 100}, {"01", 30}, {"2", 90}, {"1", 12}, {"X", 5}};

struct Window {
    std::string chromosome, name;
    int64_t start, end;
    // Indices into kMarkers in ascending order, which is file order and not order of position.
    std::vector<int64_t> markers;
    bool operator==(const Window &o) const {
        return chromosome == o.chromosome && name == o.name && start == o.start && end == o.end && markers == o.markers;
    }
};

// Used for grouping only. The label reported for a chromosome keeps the spelling found in the
// file.
std::string key(const std::string &label) { return label == "01" ? "1" : label; }

// Each chromosome's markers (indices) by position, ties in file order; the
// chromosomes in the order of their first marker.
std::vector<std::vector<int64_t>> chromosomes() {
    // Kept beside the map because the map sorts its keys. Here the order is 2, 1, X, since the
    // first marker lies on chromosome 2.
    std::vector<std::string> order;
    std::map<std::string, std::vector<int64_t>> members;
    for (int64_t k = 0; k < static_cast<int64_t>(std::size(kMarkers)); ++k) {
        const std::string c = key(kMarkers[k].chromosome);
        // Looking up a new key creates an empty list, so empty means first seen. The test has to
        // come before the push_back below.
        if (members[c].empty()) order.push_back(c);
        members[c].push_back(k);
    }
    std::vector<std::vector<int64_t>> out;
    for (const std::string &c : order) {
        std::vector<int64_t> m = members[c];
        // The sort must be stable: markers 2 and 3 both lie at position 10 and have to stay in
        // that order. Chromosome 1 comes out as 2, 3, 4, 10, 6, 1, 8, 7.
        std::stable_sort(m.begin(), m.end(),
                         [](int64_t a, int64_t b) { return kMarkers[a].position < kMarkers[b].position; });
        out.push_back(m);
    }
    return out;
}

std::string name_of(const std::string &chromosome, int64_t start, int64_t end) {
    return chromosome + ":" + std::to_string(start) + "-" + std::to_string(end);
}

std::vector<Window> expected(int64_t window, int64_t step, bool bp) {
    std::vector<Window> out;
    for (const std::vector<int64_t> &c : chromosomes()) {
        // The spelling of the marker with the lowest position, which for chromosome 1 is marker 2,
        // written "1".
        const std::string label = kMarkers[c.front()].chromosome;
        const int64_t n = static_cast<int64_t>(c.size());
        if (!bp) {
            // Counts in ranks along the chromosome. With 8 markers, window 3 and step 2, the
            // windows cover ranks 0-2, 2-4, 4-6 and 6-7, the last one cut short.
            for (int64_t lo = 0; lo < n; lo += step) {
                const int64_t hi = std::min(lo + window, n);
                std::vector<int64_t> in(c.begin() + lo, c.begin() + hi);
                std::sort(in.begin(), in.end());
                // Start and end come from the list sorted by position, because the one just sorted
                // by index no longer has its outermost markers at its ends.
                const int64_t s = kMarkers[c[lo]].position, e = kMarkers[c[hi - 1]].position;
                out.push_back({label, name_of(label, s, e), s, e, in});
                // Without this, a small step would add ever shorter windows holding only markers
                // already covered.
                if (lo + window >= n) break;  // this one reached the end
            }
            continue;
        }
        const int64_t first = kMarkers[c.front()].position, last = kMarkers[c.back()].position;
        // Starts at the first marker's position and goes on while the start is not past the last
        // marker. Both ends are inclusive: on chromosome 2 with window and step 10, the windows
        // 40-49 and 90-99 hold markers.
        for (int64_t s = first; s <= last; s += step) {
            std::vector<int64_t> in;
            for (int64_t k : c)
                if (kMarkers[k].position >= s && kMarkers[k].position <= s + window - 1) in.push_back(k);
            std::sort(in.begin(), in.end());
            // Windows that fall in a gap are left out, yet the starts after them stay on the same
            // grid.
            if (!in.empty()) out.push_back({label, name_of(label, s, s + window - 1), s, s + window - 1, in});
        }
    }
    return out;
}

// Copies everything out of the library's arrays, so the result can still be used after the regions
// are freed.
std::vector<Window> got(const talvo_regions *regions) {
    const talvo_column *columns = nullptr;
    int32_t count = 0;
    const int64_t *indices = nullptr, *offsets = nullptr;
    talvo_status status;
    EXPECT_EQ(talvo_regions_table(regions, &columns, &count, &status), TALVO_OK);
    EXPECT_EQ(talvo_regions_markers(regions, &indices, &offsets, &status), TALVO_OK);
    std::vector<Window> out;
    const char *chromosome = columns[0].text, *name = columns[3].text;
    for (int64_t r = 0; r < talvo_regions_count(regions); ++r) {
        // Region r owns the indices from offsets[r] up to but not including offsets[r + 1].
        out.push_back({chromosome, name, columns[1].int64s[r], columns[2].int64s[r],
                       std::vector<int64_t>(indices + offsets[r], indices + offsets[r + 1])});
        // The text columns are NUL-terminated strings laid end to end, so each pointer moves by
        // the length just copied plus one.
        chromosome += out.back().chromosome.size() + 1;
        name += out.back().name.size() + 1;
    }
    return out;
}

TEST(Windows, EveryWindowAndStepAgreesWithTheRulesByBruteForce) {
    talvo_test::TempFolder folder;
    const std::string prefix = folder.path + "/set";
    std::string bim;
    // Lines follow kMarkers, so a marker's index in the source equals its index there.
    for (const Marker &m : kMarkers) bim += std::string(m.chromosome) + " m 0 " + std::to_string(m.position) + " A C\n";
    // The .bed string needs its length given, and after three header bytes it holds one byte for
    // each marker, enough for the single individual.
    for (const auto &file : {std::make_pair(".fam", std::string("f i 0 0 1 1\n")), std::make_pair(".bim", bim),
                             std::make_pair(".bed", std::string("\x6c\x1b\x01", 3) + std::string(std::size(kMarkers), '\0'))}) {
        FILE *f = std::fopen((prefix + file.first).c_str(), "wb");
        std::fwrite(file.second.data(), 1, file.second.size(), f);
        std::fclose(f);
    }
    talvo_source *source = nullptr;
    talvo_status status;
    ASSERT_EQ(talvo_open_plink(prefix.c_str(), nullptr, &source, &status), TALVO_OK) << status.message;
    for (int32_t unit : {TALVO_UNIT_MARKERS, TALVO_UNIT_BP})
        for (int64_t window = 1; window <= (unit == TALVO_UNIT_BP ? 100 : 10); ++window)
            for (int64_t step = 1; step <= (unit == TALVO_UNIT_BP ? 100 : 10); ++step) {
                talvo_regions *regions = nullptr;
                ASSERT_EQ(talvo_regions_windows(source, static_cast<double>(window), static_cast<double>(step), unit,
                                                nullptr, &regions, &status),
                          TALVO_OK)
                    << status.message;
                EXPECT_TRUE(got(regions) == expected(window, step, unit == TALVO_UNIT_BP))
                    << (unit == TALVO_UNIT_BP ? "bp" : "markers") << " window " << window << " step " << step;
                talvo_regions_free(regions);
            }
    talvo_source_close(source);
}

}  // namespace
