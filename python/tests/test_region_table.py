"""Regions of a scan: tables, BED files and sliding windows, resolved
against a fileset's markers (no genotypes needed)."""
import bz2
import gzip
import lzma

import numpy as np
import pandas as pd
import pytest

from talvo import _region_table as rt


def markers(chromosomes, positions):
    return pd.DataFrame({"chromosome": chromosomes, "position": positions})


def resolved(table_and_indices):
    table, indices = table_and_indices
    return [(r.chromosome, r.start, r.end, r.name, r.markers) for r in table.itertuples()], \
        [i.tolist() for i in indices]


# n markers at positions 10, 20, ...: (window, step) -> windows as marker ranges
MARKER_WINDOWS = [
    (10, 4, 2, [(0, 4), (2, 6), (4, 8), (6, 10)]),      # the last one ends exactly at the end
    (10, 4, 3, [(0, 4), (3, 7), (6, 10)]),
    (11, 4, 3, [(0, 4), (3, 7), (6, 10), (9, 11)]),     # truncated at the end
    (10, 4, 5, [(0, 4), (5, 9)]),                       # gaps: no window starts past the end
    (10, 4, 10, [(0, 4)]),
    (4, 5, 5, [(0, 4)]),                                # window - 1 markers
    (5, 5, 5, [(0, 5)]),                                # exactly one window
    (6, 5, 5, [(0, 5), (5, 6)]),                        # window + 1
    (1, 50, 25, [(0, 1)]),
]


@pytest.mark.parametrize("n, window, step, expected", MARKER_WINDOWS)
def test_marker_windows_start_every_step_and_stop_at_the_first_reaching_the_end(
        n, window, step, expected):
    rows, indices = resolved(rt.windows(markers(["1"] * n, 10 * np.arange(1, n + 1)),
                                        window, step, "markers"))
    assert indices == [list(range(a, b)) for a, b in expected]
    assert rows == [("1", 10 * (a + 1), 10 * b, f"1:{10 * (a + 1)}-{10 * b}", b - a)
                    for a, b in expected]


BP_WINDOWS = [
    # positions, window, step -> (start, end, marker indices) of the windows kept
    ([100, 150, 250, 260, 500], 100, 50,
     [(100, 199, [0, 1]), (150, 249, [1]), (200, 299, [2, 3]), (250, 349, [2, 3]),
      (450, 549, [4]), (500, 599, [4])]),                # empty windows skipped
    ([1, 100], 100, 100, [(1, 100, [0, 1])]),            # first window ends on the last marker
    ([1, 101], 100, 100, [(1, 100, [0]), (101, 200, [1])]),
    ([1, 99], 100, 100, [(1, 100, [0, 1])]),
    ([7], 10, 3, [(7, 16, [0])]),
    ([5, 5, 6], 1, 1, [(5, 5, [0, 1]), (6, 6, [2])]),    # markers sharing a position
]


@pytest.mark.parametrize("positions, window, step, expected", BP_WINDOWS)
def test_bp_windows_start_every_step_from_the_first_position_to_the_last(
        positions, window, step, expected):
    rows, indices = resolved(rt.windows(markers(["X"] * len(positions), positions),
                                        window, step, "bp"))
    assert [(r[1], r[2]) for r in rows] == [(s, e) for s, e, _ in expected]
    assert indices == [i for _, _, i in expected]
    assert [r[3] for r in rows] == [f"X:{s}-{e}" for s, e, _ in expected]


def test_windows_follow_chromosomes_in_file_order_and_positions_in_order():
    m = markers(["2", "1", "2", "1", "2", 1], [300, 50, 100, 10, 200, 30])
    rows, indices = resolved(rt.windows(m, 2, None, "markers"))
    # chromosome 2 first (first seen); its markers by position: 2 (100), 4 (200), 0 (300);
    # chromosome 1: 3 (10), 5 (30, given as the number 1), 1 (50). Indices in file order.
    assert rows == [("2", 100, 200, "2:100-200", 2), ("2", 300, 300, "2:300-300", 1),
                    ("1", 10, 30, "1:10-30", 2), ("1", 50, 50, "1:50-50", 1)]
    assert indices == [[2, 4], [0], [3, 5], [1]]


def test_table_regions_are_inclusive_named_and_find_plink_chromosome_names():
    m = markers(["22"] * 5 + ["23"], [100, 200, 300, 400, 500, 200])
    regions = pd.DataFrame({"chromosome": [22, "chr22", "X", 22.0, "022"],
                            "start": [200, 201, 1, 100, 600],
                            "end": [400, 399, 10 ** 9, 100, 700],
                            "name": ["A", None, "C", np.nan, ""],
                            "gene_id": [5, 6, 7, 8, 9]})
    table, indices = rt.from_table(m, regions)
    rows, indices = resolved((table, indices))
    assert rows == [("22", 200, 400, "A", 3), ("chr22", 201, 399, "chr22:201-399", 1),
                    ("X", 1, 10 ** 9, "C", 1), ("22", 100, 100, "22:100-100", 1),
                    ("022", 600, 700, "022:600-700", 0)]
    assert indices == [[1, 2, 3], [2], [5], [0], []]
    assert list(table.columns) == rt.COLUMNS + ["gene_id"]
    assert table.gene_id.tolist() == [5, 6, 7, 8, 9]
    # what DataFrame() accepts will do, without a name column
    rows, _ = resolved(rt.from_table(m, [{"chromosome": "22", "start": 1, "end": 250}]))
    assert rows == [("22", 1, 250, "22:1-250", 2)]


def test_bed_intervals_are_half_open_from_zero(tmp_path):
    m = markers(["chr1"] * 4, [100, 101, 200, 201])
    text = ("  track name=genes\n# a comment\nbrowser position chr1\n\n \t# indented\n"
            "chr1\t100\t200\tGENE1\t0\t+\n"          # positions 101..200
            "chr1\t99\t100\t.\n"                     # position 100 only, no name
            "chr1 200 201\n")                        # space-separated, position 201
    (tmp_path / "r.bed").write_text(text)
    # compressed files are known by their first bytes, whatever their name
    for opener, name in ((gzip.open, "r.bed.gz"), (bz2.open, "r.bed.bz2"),
                         (lzma.open, "r.bed.xz"), (gzip.open, "gzip.bed")):
        with opener(tmp_path / name, "wt") as f:
            f.write(text)
    for path in (tmp_path / "r.bed", str(tmp_path / "r.bed.gz"), tmp_path / "r.bed.bz2",
                 tmp_path / "r.bed.xz", tmp_path / "gzip.bed"):
        rows, indices = resolved(rt.resolve(m, path, None, None, "markers"))
        assert rows == [("chr1", 101, 200, "GENE1", 2), ("chr1", 100, 100, "chr1:100-100", 1),
                        ("chr1", 201, 201, "chr1:201-201", 1)]
        assert indices == [[1, 2], [0], [3]]


@pytest.mark.parametrize("line, message", [
    ("chr1\t100", "line 2: a BED line needs chromosome, start and end; got 2 fields"),
    ("chr1\tten\t200", "line 2: start 'ten' is not a whole number"),
    ("chr1\t-5\t200", "line 2: start -5 is negative"),
    ("chr1\t200\t200", "line 2: end 200 is not after start 200"),
])
def test_bad_bed_lines_are_refused_by_line(tmp_path, line, message):
    path = tmp_path / "bad.bed"
    path.write_text("chr1\t0\t10\n" + line + "\n")
    with pytest.raises(ValueError, match=message):
        rt.resolve(markers(["chr1"], [5]), path, None, None, "markers")


@pytest.mark.parametrize("arguments, message", [
    (dict(regions=pd.DataFrame({"chromosome": ["1"], "begin": [1], "end": [2]})),
     "no column start"),
    (dict(regions=pd.DataFrame({"chromosome": ["1", "1"], "start": [1, 5], "end": [2, 4]})),
     "regions row 1: end 4 is before start 5"),
    (dict(regions=pd.DataFrame({"chromosome": [], "start": [], "end": []})),
     "the regions table has no rows"),
    (dict(regions=pd.DataFrame({"chromosome": ["1"], "start": [1.5], "end": [2]})),
     "row 0: start must be a whole number, not 1.5"),
    (dict(regions=pd.DataFrame({"chromosome": [None], "start": [1], "end": [2]})),
     "row 0: the chromosome is missing"),
    (dict(regions=pd.DataFrame({"chromosome": ["1"], "start": [1], "end": [2]}), window=5),
     "do not go with regions="),
    (dict(), "give regions= .* or window="),
    (dict(window=0), "window must be a positive whole number, not 0"),
    (dict(window=True), "window must be a positive whole number"),
    (dict(window=5.0), "window must be a positive whole number"),
    (dict(window=5, step=-1), "step must be a positive whole number, not -1"),
    (dict(window=5, unit="kb"), "unit must be 'markers' or 'bp'"),
])
def test_bad_regions_are_refused(arguments, message):
    arguments = {"regions": None, "window": None, "step": None, "unit": "markers", **arguments}
    with pytest.raises(ValueError, match=message):
        rt.resolve(markers(["1"], [5]), arguments["regions"], arguments["window"],
                   arguments["step"], arguments["unit"])


def test_bounds_past_every_position_are_not_an_overflow(tmp_path):
    # Python ints beyond 64 bits, in a table and in a BED file: the region
    # reaches past the chromosome's last marker, and the table keeps the number.
    m = markers(["1"] * 3, [100, 200, 2 ** 62])
    table, indices = rt.from_table(m, pd.DataFrame({"chromosome": ["1", "1"],
                                                    "start": [150, -2 ** 70],
                                                    "end": [2 ** 70, 100]}))
    assert [i.tolist() for i in indices] == [[1, 2], [0]]
    assert table.end.tolist() == [2 ** 70, 100] and table.start.tolist() == [150, -2 ** 70]
    assert table.name[0] == f"1:150-{2 ** 70}"
    (tmp_path / "far.bed").write_text(f"1\t199\t{2 ** 64}\n")
    table, indices = rt.resolve(m, tmp_path / "far.bed", None, None, "markers")
    assert [i.tolist() for i in indices] == [[1, 2]] and table.end[0] == 2 ** 64
    # numbers that fit keep their int64 column
    table, _ = rt.from_table(m, [{"chromosome": "1", "start": 1, "end": 2 ** 63 - 1}])
    assert table.end.dtype == np.int64
