// The fileset the region fuzzers resolve regions against, opened once per
// process: markers on chromosomes written in several spellings (1 and 01,
// chr2 and 2, X, MT, a contig), ties of position, the ends of the position
// range. Its markers as the reference sees them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "reader_checks.h"
#include "talvo_data.h"

namespace talvo_fuzz {

struct MarkerSet {
    talvo_source* source = nullptr;
    std::vector<std::string> keys;     // reference chromosome key of each marker
    std::vector<int64_t> positions;

    static const MarkerSet& get() {
        static const MarkerSet set;
        return set;
    }

    // Markers of the key whose positions lie in [start, end], in file order;
    // *known: whether the key has any marker at all.
    std::vector<int64_t> in(const std::string& key, int64_t start, int64_t end, bool* known) const {
        std::vector<int64_t> out;
        *known = false;
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] != key) continue;
            *known = true;
            if (positions[k] >= start && positions[k] <= end) out.push_back(static_cast<int64_t>(k));
        }
        return out;
    }

private:
    MarkerSet() {
        const char* markers[][2] = {{"1", "100"},   {"1", "200"},        {"1", "200"},   {"01", "300"},
                                    {"chr2", "150"}, {"2", "150"},       {"2", "400"},   {"X", "10"},
                                    {"MT", "5"},     {"22", "1000"},     {"01p", "7"},   {"3", "0"},
                                    {"3", "2147483647"}, {"chrUn_gl1", "5"}, {"Y", "1"}, {"1", "50"}};
        std::string bim;
        for (const auto& m : markers) {
            bim += std::string(m[0]) + " m" + std::to_string(keys.size()) + " 0 " + m[1] + " A C\n";
            keys.push_back(reference_chromosome_key(m[0]));
            positions.push_back(std::stoll(m[1]));
        }
        const std::string prefix = scratch() + "/markers";
        write_file(prefix + ".fam", "f i 0 0 1 1\n");
        write_file(prefix + ".bim", bim);
        write_file(prefix + ".bed", std::string("\x6c\x1b\x01", 3) + std::string(keys.size(), '\0'));
        talvo_status status;
        if (talvo_open_plink(prefix.c_str(), nullptr, &source, &status) != TALVO_OK) fault("marker set", status.message);
    }
};

// The regions object's table and marker lists against the expected regions.
struct ExpectedRegion {
    std::string chromosome, name;
    int64_t start = 0, end = 0;
    std::vector<int64_t> markers;
    int64_t empty = 0;  // 0, TALVO_EMPTY_NO_CHROMOSOME or TALVO_EMPTY_NO_MARKER
};

// The region of a chromosome label and bounds, resolved by brute force.
inline ExpectedRegion expected_region(const std::string& chromosome, int64_t start, int64_t end, const std::string& name) {
    ExpectedRegion e;
    e.chromosome = chromosome;
    e.start = start;
    e.end = end;
    e.name = name;
    bool known = false;
    e.markers = MarkerSet::get().in(reference_chromosome_key(chromosome), start, end, &known);
    e.empty = !known ? TALVO_EMPTY_NO_CHROMOSOME : e.markers.empty() ? TALVO_EMPTY_NO_MARKER : 0;
    return e;
}

inline void check_regions(const talvo_regions* regions, const std::vector<ExpectedRegion>& want, const std::string& context) {
    READER_CHECK(talvo_regions_count(regions) == static_cast<int64_t>(want.size()), context);
    const talvo_column* columns = nullptr;
    int32_t count = 0;
    talvo_status status;
    READER_CHECK(talvo_regions_table(regions, &columns, &count, &status) == TALVO_OK && count == 7, context);
    const std::vector<std::string> chromosome = text_cells(columns[0], context), name = text_cells(columns[3], context);
    const int64_t* indices = nullptr;
    const int64_t* offsets = nullptr;
    READER_CHECK(talvo_regions_markers(regions, &indices, &offsets, &status) == TALVO_OK, context);
    for (size_t r = 0; r < want.size(); ++r) {
        const ExpectedRegion& e = want[r];
        const std::string where = context + " region " + std::to_string(r) + " (" + e.chromosome + ":" +
                                  std::to_string(e.start) + "-" + std::to_string(e.end) + ")";
        READER_CHECK(chromosome[r] == e.chromosome, where + ": chromosome " + chromosome[r]);
        READER_CHECK(columns[1].int64s[r] == e.start && columns[2].int64s[r] == e.end, where);
        READER_CHECK(name[r] == e.name, where + ": name '" + name[r] + "', not '" + e.name + "'");
        READER_CHECK(columns[4].int64s[r] == static_cast<int64_t>(e.markers.size()), where);
        READER_CHECK(columns[5].int64s[r] == e.empty, where + ": empty " + std::to_string(columns[5].int64s[r]));
        const bool has_reason = columns[6].missing == nullptr || columns[6].missing[r] == 0;
        READER_CHECK(has_reason == (e.empty != 0), where);
        const std::vector<int64_t> got(indices + offsets[r], indices + offsets[r + 1]);
        READER_CHECK(got == e.markers, where + ": other markers");
    }
}

}  // namespace talvo_fuzz
