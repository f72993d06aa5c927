"""Regions of a scan as Python users give them: tables of every column type
pandas and numpy have, BED files named by str, bytes or Path. The rules
themselves (chromosome names, bounds, BED lines, windows) are the data
layer's, held by the shared table of cases (test_shared_cases.py); here the
conversion of Python's types to them."""
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import talvo
from talvo import _region_table as rt

BUNDLED = str(Path(__file__).resolve().parents[2] / "data" / "hapmap-ceu-yri-chr22")


@pytest.fixture(scope="module")
def fileset():
    return talvo.read_plink(BUNDLED)


def rows(resolved):
    return [(r.chromosome, r.start, r.end, r.name, r.markers)
            for r in resolved.table.itertuples()], [i.tolist() for i in resolved.indices]


@pytest.mark.parametrize("column", [
    lambda v: pd.Series(v, dtype="int64"),
    lambda v: pd.Series(v, dtype="float64"),
    lambda v: pd.Series(v, dtype="Int64"),
    lambda v: pd.Series(v, dtype="uint32"),
    lambda v: pd.Series([str(x) for x in v], dtype=object),
    lambda v: pd.Series([str(x) for x in v], dtype="string"),
    lambda v: np.array(v, dtype=np.uint64),
    lambda v: [int(x) for x in v],
], ids=["int64", "float64", "Int64", "uint32", "str", "string", "uint64-array", "list"])
def test_every_column_type_gives_the_same_regions(fileset, column):
    pos = fileset.markers["position"].to_numpy()
    want = rt.from_columns(fileset, ["22", "22"], [pos[10], pos[100]], [pos[20], pos[100]])
    chromosomes = pd.Series(["22", "chr22"], dtype="category")
    got = rt.from_table(fileset, pd.DataFrame({"chromosome": chromosomes,
                                               "start": column([pos[10], pos[100]]),
                                               "end": column([pos[20], pos[100]])}))
    assert [i.tolist() for i in got.indices] == [list(range(10, 21)), [100]]
    assert [i.tolist() for i in got.indices] == [i.tolist() for i in want.indices]
    assert got.table.start.dtype == got.table.end.dtype == np.int64


def test_further_columns_are_kept_and_names_default(fileset):
    pos = fileset.markers["position"].to_numpy()
    regions = pd.DataFrame({"gene_id": [7, 8], "chromosome": [22, 22.0],
                            "start": [pos[0], 1], "end": [pos[2], 2],
                            "name": ["A", None]}, index=[10, 20])
    found, indices = rows(rt.from_table(fileset, regions))
    assert found == [("22", pos[0], pos[2], "A", 3), ("22", 1, 2, "22:1-2", 0)]
    assert indices == [[0, 1, 2], []]
    table = rt.from_table(fileset, regions).table
    assert list(table.columns) == rt.COLUMNS + ["gene_id"] and table.gene_id.tolist() == [7, 8]
    # what DataFrame() accepts will do
    found, _ = rows(rt.from_table(fileset, [{"chromosome": "22", "start": 1, "end": pos[1]}]))
    assert found == [("22", 1, pos[1], f"22:1-{pos[1]}", 2)]


def test_bounds_past_every_position_are_no_overflow(fileset, tmp_path):
    # Python ints beyond 64 bits travel as text: the region reaches past the
    # last marker; the table keeps the int64 limit, the name the number given.
    resolved = rt.from_table(fileset, pd.DataFrame({"chromosome": ["22"], "start": [1],
                                                    "end": [2 ** 70]}))
    assert len(resolved.indices[0]) == 603
    assert resolved.table.end[0] == 2 ** 63 - 1 and resolved.table.name[0] == f"22:1-{2 ** 70}"
    (tmp_path / "far.bed").write_text(f"22\t0\t{2 ** 64}\n")
    assert len(rt.resolve(fileset, tmp_path / "far.bed", None, None, "markers").indices[0]) == 603


def test_bed_files_by_str_bytes_and_path(fileset, tmp_path):
    path = tmp_path / "genes.bed"
    path.write_text("chr22\t0\t15600000\tfirst\n")
    for given in (path, str(path), bytes(path)):
        found, _ = rows(rt.resolve(fileset, given, None, None, "markers"))
        assert found == [("chr22", 1, 15600000, "first", 13)]
    with pytest.raises(FileNotFoundError, match="nowhere.bed"):
        rt.resolve(fileset, tmp_path / "nowhere.bed", None, None, "markers")
    (tmp_path / "latin1.bed").write_bytes(b"22\t0\t10\tg\xe8ne\n")
    with pytest.raises(talvo.FormatError, match=r"latin1\.bed.* line 1: the line is not UTF-8 "
                       r"text \(byte e8"):
        rt.resolve(fileset, tmp_path / "latin1.bed", None, None, "markers")


@pytest.mark.parametrize("arguments, error, message", [
    (dict(regions=pd.DataFrame({"chromosome": ["1"], "begin": [1], "end": [2]})), ValueError,
     "no column start"),
    (dict(regions=pd.DataFrame({"chromosome": [], "start": [], "end": []})), ValueError,
     "no rows"),
    (dict(regions=pd.DataFrame({"chromosome": ["22"], "start": [1], "end": [2]}), window=5),
     ValueError, "do not go with regions="),
    (dict(regions=42), TypeError, "regions must be a table"),
    (dict(), ValueError, "give regions= .* or window="),
    (dict(window=True), ValueError, "window must be a whole number of at least 1, not True"),
    (dict(window="5"), ValueError, "window must be a whole number of at least 1, not '5'"),
    (dict(window=5, step=-1), ValueError, "step must be a whole number of at least 1, not -1"),
    (dict(window=5, unit="kb"), ValueError, "unit must be 'markers' or 'bp'"),
])
def test_bad_regions_are_refused(fileset, arguments, error, message):
    arguments = {"regions": None, "window": None, "step": None, "unit": "markers", **arguments}
    with pytest.raises(error, match=message):
        rt.resolve(fileset, arguments["regions"], arguments["window"], arguments["step"],
                   arguments["unit"])
