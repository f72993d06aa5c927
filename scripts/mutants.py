#!/usr/bin/python3
"""Mutation check of the data layer's tests: each mutant below (a flipped
bound, two table entries swapped, a mask dropped) is applied to the source
alone, the layer's test binaries and the readers' corpus replays are built
and run, and the mutant must make one of them fail. The source is restored after
each one, also when the run is stopped.

    scripts/mutants.py [NAME ...]     build dir: ${TALVO_BUILD_PREFIX:-build}-mutants

Survivors are listed at the end (exit 1 when there is one). A run of every
mutant takes about a quarter of an hour on 8 cores; it is not part of CI.
"""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# name, file, text, mutated text (the text occurs once in the file)
MUTANTS = [
    # Kernel engine: decisions per marker, rows, planes, last pass.
    ("minor-tie-to-allele-2", "datalayer/kernels/marker_plan.cpp",
     "t.hom2 < t.hom1", "t.hom2 <= t.hom1"),
    ("mean-tie-down", "datalayer/kernels/marker_plan.cpp",
     "(2 * copies + calls) / (2 * calls)", "(2 * copies + calls - 1) / (2 * calls)"),
    ("padding-bits-kept", "datalayer/kernels/block_rows.cpp",
     "out[bytes - 1] & ((1u << (2 * (n % 4))) - 1u)", "out[bytes - 1]"),
    ("missing-read-as-het", "datalayer/kernels/block_rows.cpp",
     "const uint64_t missing = low & ~high;", "const uint64_t missing = high & ~low;"),
    ("flip-mask-dropped", "src/fast/packed/planes_from_rows.h",
     "VW x = vw_xor(x1, vw_and(vw_xor(x1, x2), flip));", "VW x = vw_xor(x1, vw_and(vw_xor(x1, x2), vw_zero()));"),
    ("fill-mask-dropped", "src/fast/packed/planes_from_rows.h",
     "y = vw_xor(y, vw_and(missing, vw_set1(masks.fill_y[w])));", "y = y;"),
    ("diagonal-without-calls-1", "src/fast/packed/finish_values.h",
     "if (!f.pairwise || f.called[i] != 0) {", "if (true) {"),
    ("missing-column-weighted", "src/fast/packed/weighted_sums.h",
     "called[q] = zc[q] != packed::kMissingCode;", "called[q] = 1;"),
    ("unused-weight-in-total", "datalayer/kernels/engine.cpp",
     "                if (decisions_[static_cast<size_t>(k0 + j)].use == kMarkerUsed)\n                    total_ = total_ + weights_",
     "                total_ = total_ + weights_"),
    ("code-2-packed-as-missing", "datalayer/kernels/memory_rows.cpp",
     "3u - static_cast<uint32_t>(c) - static_cast<uint32_t>(c == 2)", "3u - static_cast<uint32_t>(c)"),
    ("counts-signed-t", "src/fast/simd/lanes_avx512.h",
     "return {_mm256_cvtepu32_pd(a.v)};", "return {_mm256_cvtepi32_pd(a.v)};"),
    ("interaction-q-16-yy", "src/fast/packed/interaction_counts.h",
     "vw_sub(vw_shl<4>(cyy), cyy)", "vw_shl<4>(cyy)"),
    ("pairwise-distance-y-unmasked", "src/fast/packed/ibs_counts.h",
     "vw_and(vw_xor(ya, vw_load(p0 + 4)), m0)", "vw_xor(ya, vw_load(p0 + 4))"),
    ("last-group-counted-twice", "src/fast/packed/ibs_counts.h",
     "if (h != g) add_pair_words", "add_pair_words"),
    ("calls-of-last-word-only", "src/fast/packed/planes_from_rows.h",
     "task.called[r] += popcount64(called[t]);", "task.called[r] = popcount64(called[t]);"),
    ("mirror-diagonal-block-whole", "src/fast/packed/finish_values.h",
     "!(diagonal && j0 <= i0 + 3)", "!(diagonal && j0 < i0)"),
    ("first-missing-bit-not-halved", "datalayer/kernels/block_rows.cpp",
     "b * 4 + __builtin_ctzll(missing) / 2", "b * 4 + __builtin_ctzll(missing)"),
    ("selected-call-shift", "datalayer/kernels/block_rows.cpp",
     "((s & 3) * 2)", "((s & 1) * 2)"),
    ("fill-y-at-code-1", "datalayer/kernels/marker_plan.cpp",
     "if (d.fill >= 2) fill_y[w] |= bit;", "if (d.fill >= 1) fill_y[w] |= bit;"),
    ("copies-of-the-other-allele", "datalayer/kernels/marker_plan.cpp",
     "2 * (d.counts_allele2 ? t.hom2 : t.hom1) + t.het", "2 * (d.counts_allele2 ? t.hom1 : t.hom2) + t.het"),
    ("first-missing-marker-on-a-tie-later", "datalayer/kernels/engine.cpp",
     "(first_missing_individual_ < 0 || t.first_missing < first_missing_individual_)",
     "(first_missing_individual_ < 0 || t.first_missing <= first_missing_individual_)"),
    ("dropped-marked-underivable", "datalayer/kernels/engine.cpp",
     "derived_ && d.use != kMarkerDropped && weight_underivable(d.column_sum);",
     "derived_ && weight_underivable(d.column_sum);"),
    ("no-mean-never", "datalayer/kernels/marker_plan.cpp", "if (calls == 0) {", "if (calls < 0) {"),
    ("reader-marker-of-the-block", "datalayer/kernels/engine.cpp",
     "if (failure_->marker >= 0) failure_->marker += k0;", ""),
    # In-memory codes.
    ("negative-code-accepted", "datalayer/checks/codes_scan.cpp",
     "if (static_cast<uint32_t>(v) > 2u) {", "if (v > 2) {"),
    ("memory-mean-tie-down", "datalayer/missing/settle.cpp",
     "q + (2 * r >= c)", "q + (2 * r > c)"),
    # Decoding.
    ("het-and-missing-swapped", "datalayer/decode/bed_codes.c",
     "static const int32_t a1_copies[4] = {2, 0, 1, 0};\nstatic const int32_t called[4] = {1, 0, 1, 1};",
     "static const int32_t a1_copies[4] = {2, 1, 0, 0};\nstatic const int32_t called[4] = {1, 1, 0, 1};"),
    ("minor-tie-in-decoding", "datalayer/decode/bed_codes.c",
     "return copies > calls;", "return copies >= calls;"),
    # PLINK source and its tables.
    ("bed-extra-bytes-accepted", "datalayer/sources/plink/plink_source.cpp",
     "if (have != want)", "if (have < want)"),
    ("crlf-refused", "datalayer/tables/text_table.cpp",
     "if (!text.empty() && text.back() == '\\r') text.remove_suffix(1);", ""),
    ("delete-not-control", "datalayer/tables/text_table.cpp",
     "if (c < 0x20 || c == 0x7f) {", "if (c < 0x20) {"),
    ("position-bound-one-less", "datalayer/tables/text_table.cpp",
     "if (parse_whole(v, 0, 2147483647, &whole)) return column.add_int(whole);",
     "if (parse_whole(v, 0, 2147483646, &whole)) return column.add_int(whole);"),
    ("sex-of-r-na-accepted", "datalayer/tables/text_table.cpp",
     "parse_whole(v, -2147483647, 2147483647, &whole)", "parse_whole(v, -2147483648, 2147483647, &whole)"),
    ("sex-past-int32-accepted", "datalayer/tables/text_table.cpp",
     "parse_whole(v, -2147483647, 2147483647, &whole)", "parse_whole(v, -2147483647, 2147483648, &whole)"),
    ("plain-integer-one-below-limit-saturated", "datalayer/tables/numbers.cpp",
     "if (beyond || magnitude > (limit - d) / 10) beyond = true;",
     "if (beyond || magnitude >= (limit - d) / 10) beyond = true;"),
    ("weight-total-zero-accepted", "datalayer/checks/weights.cpp", "if (total == 0)", "if (total < 0)"),
    ("repeated-id-found", "datalayer/tables/id_index.cpp",
     "if (!placed.second) placed.first->second = kRepeated;", ""),
    ("first-missing-cell-unmarked", "datalayer/tables/columns.cpp",
     "if (missing || !missing_.empty())", "if (!missing_.empty())"),
    ("utf8-surrogates-allowed", "datalayer/messages/text.cpp",
     "if (c == 0xed) high = 0x9f;", "if (c == 0xed) high = 0xbf;"),
    ("utf8-overlong-two-bytes", "datalayer/messages/text.cpp",
     "if (c >= 0xc2 && c <= 0xdf) length = 2;", "if (c >= 0xc0 && c <= 0xdf) length = 2;"),
    ("utf8-overlong-three-bytes", "datalayer/messages/text.cpp",
     "if (c == 0xe0) low = 0xa0;", "if (c == 0xe0) low = 0x80;"),
    ("utf8-overlong-four-bytes", "datalayer/messages/text.cpp",
     "if (c == 0xf0) low = 0x90;", "if (c == 0xf0) low = 0x80;"),
    ("utf8-beyond-10ffff", "datalayer/messages/text.cpp",
     "if (c == 0xf4) high = 0x8f;", "if (c == 0xf4) high = 0xbf;"),
    ("utf8-lead-f5", "datalayer/messages/text.cpp",
     "} else if (c >= 0xf0 && c <= 0xf4) {", "} else if (c >= 0xf0 && c <= 0xf5) {"),
    # Selections.
    ("selection-index-n-accepted", "datalayer/decode/selection.cpp",
     "if (index[r] < 0 || index[r] >= limit)", "if (index[r] < 0 || index[r] > limit)"),
    ("chosen-row-n-accepted", "datalayer/api/sources_api.cpp",
     "if (index < 0 || index >= rows) {", "if (index < 0 || index > rows) {"),
    ("engine-individual-n-accepted", "datalayer/kernels/engine.cpp",
     "if (s < 0 || s >= source_n) {", "if (s < 0 || s > source_n) {"),
    ("engine-marker-m-accepted", "datalayer/kernels/engine.cpp",
     "if (rq.markers[k] < 0 || rq.markers[k] >= source_m) {", "if (rq.markers[k] < 0 || rq.markers[k] > source_m) {"),
    # Regions.
    ("bed-empty-interval", "datalayer/regions/bed_file.cpp",
     "if (end <= start)", "if (end < start)"),
    ("bed-start-closed", "datalayer/regions/bed_file.cpp",
     "s.start = start + 1;", "s.start = start;"),
    ("bed-control-allowed", "datalayer/regions/bed_file.cpp",
     "if ((u < 0x20 && !space(c)) || u == 0x7f)", "if (u == 0)"),
    ("gzip-one-member", "datalayer/regions/compressed_input.cpp",
     "                inflateReset(&z_);\n", ""),
    ("x-and-y-swapped", "datalayer/regions/chromosome_key.cpp",
     'if (key == "X") return "23";\n    if (key == "Y") return "24";',
     'if (key == "X") return "24";\n    if (key == "Y") return "23";'),
    ("chr-case-sensitive", "datalayer/regions/chromosome_key.cpp",
     "upper(label[0]) == 'C' && upper(label[1]) == 'H' && upper(label[2]) == 'R'",
     "label[0] == 'c' && label[1] == 'h' && label[2] == 'r'"),
    ("leading-zeros-of-contigs", "datalayer/regions/chromosome_key.cpp",
     "        digits &= c >= '0' && c <= '9';\n", ""),
    ("region-double-2-63-not-saturated", "datalayer/regions/region_columns.cpp",
     "if (v >= 9223372036854775807.0) return", "if (v > 9223372036854775807.0) return"),
    ("region-end-before-start-one", "datalayer/regions/region_columns.cpp",
     "if (span.end < span.start)", "if (span.end <= span.start)"),
    ("window-of-one-refused", "datalayer/regions/windows.cpp", "if (!(value >= 1) ||", "if (!(value > 1) ||"),
    ("bed-two-fields", "datalayer/regions/bed_file.cpp", "if (f.size() < 3)", "if (f.size() < 2)"),
    ("bp-window-end-open", "datalayer/regions/windows.cpp",
     "while (hi < n && p[hi] <= end) ++hi;", "while (hi < n && p[hi] < end) ++hi;"),
    ("marker-window-reach-floor", "datalayer/regions/windows.cpp",
     "(n - window + step - 1) / step", "(n - window) / step"),
    ("region-span-upper-bound", "datalayer/regions/marker_map.cpp",
     "std::upper_bound(c.position.begin(), c.position.end(), end)",
     "std::lower_bound(c.position.begin(), c.position.end(), end)"),
    # VCF.
    ("vcf-alt-copies-table", "datalayer/sources/vcf/genotype_codes.cpp",
     "return copies == 2 ? 0 : copies == 1 ? 2 : 3;", "return copies == 2 ? 3 : copies == 1 ? 2 : 0;"),
    ("vcf-text-allele-63", "datalayer/sources/vcf/vcf_source.cpp",
     "digits == 3 || index > 62)", "digits == 3 || index > 63)"),
    ("bcf-sample-count-unchecked", "datalayer/sources/vcf/vcf_source.cpp",
     "if (r.rec->n_sample != static_cast<uint32_t>(n_samples))", "if (false)"),
    ("vcf-text-position-19-digits", "datalayer/sources/vcf/vcf_source.cpp",
     "if (second_tab - first_tab - 1 <= 18 &&", "if (second_tab - first_tab - 1 <= 19 &&"),
    ("vcf-text-subfields-one-more", "datalayer/sources/vcf/vcf_source.cpp",
     "if (*p == ':' && ++subfields > keys) return false;", "if (*p == ':' && ++subfields > keys + 1) return false;"),
    ("vcf-text-third-allele", "datalayer/sources/vcf/vcf_source.cpp",
     "if (p < end && *p != ':' && *p != '\\t') return false;", ""),
    ("vcf-gt-table-allele-2", "datalayer/sources/vcf/genotype_codes.cpp",
     "bool first_ok = first <= 5;", "bool first_ok = first <= 7;"),
    ("vcf-phased-allele", "datalayer/sources/vcf/vcf_source.cpp",
     "*value = static_cast<uint8_t>((index + 1) << 1 | phased);", "*value = static_cast<uint8_t>(index << 1 | phased);"),
]

# The test binaries, each run whole (a replay over its corpus).
TESTS = ["datalayer_decode_test", "datalayer_tables_test", "datalayer_kernels_test", "datalayer_vcf_test",
         "datalayer_vcf_cases_test", "datalayer_cases_test", "datalayer_sources_test",
         "datalayer_kernels_memory_test", "datalayer_kernels_source_test", "datalayer_readers_test",
         "datalayer_windows_test", "datalayer_vcf_agreement_test", "datalayer_memory_limit_test"]
REPLAYS = ["fileset", "bed_file", "region_columns", "vcf"]
TARGETS = TESTS + [r + "_replay" for r in REPLAYS]


def run(cmd, **kw):
    return subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def main():
    build = os.environ.get("TALVO_BUILD_PREFIX", "build") + "-mutants"
    jobs = os.environ.get("JOBS", "8")
    chosen = [m for m in MUTANTS if len(sys.argv) == 1 or m[0] in sys.argv[1:]]
    run(["cmake", "-S", ".", "-B", build, "-DCMAKE_BUILD_TYPE=Release"])
    first = run(["cmake", "--build", build, "-j", jobs, "--target"] + TARGETS)
    if first.returncode != 0:
        sys.exit("the unmutated build fails:\n" + first.stdout[-3000:])
    binaries = {}
    for top, _, files in os.walk(os.path.join(ROOT, build)):
        for f in files:
            if f in TARGETS:
                binaries[f] = os.path.join(top, f)
    commands = [[binaries[t], "--gtest_brief=1"] for t in TESTS] + \
               [[binaries[r + "_replay"], os.path.join(ROOT, "fuzz", "corpus", r)] for r in REPLAYS]

    def failing():
        """The test binaries that fail, run a few at a time."""
        running = [(c, subprocess.Popen(c, cwd=ROOT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
                   for c in commands]
        out = []
        for c, p in running:
            try:
                if p.wait(timeout=120) != 0:
                    out.append(os.path.basename(c[0]))
            except subprocess.TimeoutExpired:
                p.kill()
                out.append(os.path.basename(c[0]) + " (timeout)")
        return out

    clean = failing()
    if clean:
        sys.exit("the unmutated tests fail: " + ", ".join(clean))
    survivors = []
    for name, path, text, mutated in chosen:
        full = os.path.join(ROOT, path)
        with open(full, encoding="utf-8") as f:
            original = f.read()
        if original.count(text) != 1:
            survivors.append(f"{name}: its text occurs {original.count(text)} times in {path}")
            continue
        started = time.time()
        try:
            with open(full, "w", encoding="utf-8") as f:
                f.write(original.replace(text, mutated))
            built = run(["cmake", "--build", build, "-j", jobs, "--target"] + TARGETS)
            if built.returncode != 0:
                verdict = "killed (does not build)"
            else:
                failed = failing()
                verdict = f"killed by {', '.join(failed)}" if failed else "SURVIVED"
        finally:
            with open(full, "w", encoding="utf-8") as f:
                f.write(original)
        print(f"{name:32s} {verdict}  [{time.time() - started:.0f} s]", flush=True)
        if verdict == "SURVIVED":
            survivors.append(name)
    run(["cmake", "--build", build, "-j", jobs, "--target"] + TARGETS)
    if survivors:
        print("survivors: " + ", ".join(survivors))
        sys.exit(1)
    print(f"every one of {len(chosen)} mutants was killed")


if __name__ == "__main__":
    main()
