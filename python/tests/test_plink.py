"""talvo.read_plink and talvo.genotypes on the bundled HapMap fileset, against
PLINK 1.9, and on damaged copies of it."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import talvo

BUNDLED = str(Path(__file__).resolve().parents[2] / "data" / "hapmap-ceu-yri-chr22")
PLINK = shutil.which("plink1.9")


@pytest.fixture(scope="module")
def fileset():
    return talvo.read_plink(BUNDLED)


@pytest.fixture(scope="module")
def codes(fileset):
    return talvo.genotypes(fileset)


@pytest.fixture
def copy(tmp_path):
    """A copy of the bundled fileset; its prefix."""
    for ext in (".bed", ".bim", ".fam"):
        shutil.copy(BUNDLED + ext, tmp_path / ("set" + ext))
    return str(tmp_path / "set")


def test_tables_and_codes_of_the_bundled_fileset(fileset, codes):
    assert list(fileset.individuals.columns) == list(talvo.plink.FAM_COLUMNS)
    assert list(fileset.markers.columns) == list(talvo.plink.BIM_COLUMNS)
    assert fileset.markers["position"].dtype == np.int64
    assert fileset.individuals["phenotype"].dtype == np.float64
    assert isinstance(codes, np.ma.MaskedArray)
    assert codes.shape == (180, 603) and codes.dtype == np.int32
    assert codes.data.flags["C_CONTIGUOUS"]
    assert codes.mask.shape == codes.shape
    values, counts = np.unique(codes.compressed(), return_counts=True)
    assert values.tolist() == [0, 1, 2] and counts.tolist() == [35984, 38800, 32372]
    assert int(codes.mask.sum()) == 1384


def write_fileset(directory, fam, bim, bed):
    prefix = directory / "set"
    prefix.with_suffix(".fam").write_text(fam)
    prefix.with_suffix(".bim").write_text(bim)
    prefix.with_suffix(".bed").write_bytes(bytes([0x6C, 0x1B, 0x01]) + bytes(bed))
    return str(prefix)


@pytest.mark.parametrize("fam, bim, bed, shown", [
    ("f i 0 0 1 1\n", "22 m 0 10 A C\n", [0], "1 individual, 1 marker on chromosome 22)"),
    ("", "", [], "0 individuals, 0 markers)"),
    ("f i 0 0 1 1\n", "1 m 0 10 A C\n2 n 0 5 A C\n", [0, 0],
     "1 individual, 2 markers on chromosomes 1, 2)"),
])
def test_repr_counts_in_words(tmp_path, fileset, fam, bim, bed, shown):
    assert repr(fileset) == f"PlinkFileset({fileset.prefix!r}: 180 individuals, 603 markers " \
                            "on chromosome 22)"
    small = talvo.read_plink(write_fileset(tmp_path, fam, bim, bed))
    assert repr(small) == f"PlinkFileset({small.prefix!r}: {shown}"


def _recode(tmp_path, *options):
    out = tmp_path / "recode"
    subprocess.run([PLINK, "--bfile", BUNDLED, "--recode", "A", *options, "--out", str(out)],
                   check=True, capture_output=True)
    raw = pd.read_csv(str(out) + ".raw", sep=" ")
    values = raw.iloc[:, 6:]
    counted = [c.rsplit("_", 1)[1] for c in values.columns]
    return np.ma.masked_invalid(values.to_numpy(dtype=float)), counted, raw["IID"].tolist()


@pytest.mark.skipif(PLINK is None, reason="plink1.9 not installed")
def test_codes_are_plink_recode_a(tmp_path, fileset, codes):
    theirs, counted, ids = _recode(tmp_path, "--keep-allele-order")
    assert ids == fileset.individuals["id"].tolist()
    assert counted == fileset.markers["A1"].tolist()
    assert np.array_equal(codes.mask, theirs.mask)
    assert np.array_equal(codes.filled(-1), theirs.filled(-1).astype(np.int32))

    # PLINK's own allele order makes A1 the minor allele over everyone.
    minor = talvo.genotypes(fileset, count="minor")
    theirs, counted, _ = _recode(tmp_path)
    a1 = codes.sum(axis=0)
    a2 = (2 - codes).sum(axis=0)
    flip = a1 > a2
    ours = np.where(flip, fileset.markers["A2"], fileset.markers["A1"])
    differs = ours != np.array(counted)
    assert np.all(a1[differs] == a2[differs])  # ties only
    assert np.array_equal(minor[:, ~differs].filled(-1),
                          theirs[:, ~differs].filled(-1).astype(np.int32))


def test_selection_by_index_id_mask_and_region(fileset, codes):
    ids = fileset.individuals["id"].to_numpy()
    snps = fileset.markers["id"].to_numpy()
    pos = fileset.markers["position"].to_numpy()
    cases = [
        (dict(individuals=[4, 1, 4], markers=list(range(9, -1, -1))),
         codes[[4, 1, 4]][:, 9::-1]),
        (dict(individuals=ids[[8, 0]], markers=snps[[2, 599]]), codes[[8, 0]][:, [2, 599]]),
        (dict(individuals=(fileset.individuals["family"] == "YRI").to_numpy()), codes[90:]),
        (dict(markers=("22", int(pos[19]), int(pos[68]))), codes[:, 19:69]),
        (dict(markers=("chr22", int(pos[19]), int(pos[68]))), codes[:, 19:69]),
        (dict(markers={"chromosome": 22, "start": int(pos[19]) + 1, "end": float(pos[68] - 1),
                       "name": "a scan's region"}), codes[:, 20:68]),
        (dict(individuals=7, markers="rs5993821"), codes[[7]][:, [0]]),
    ]
    for args, want in cases:
        got = talvo.genotypes(fileset, **args)
        assert got.data.flags["C_CONTIGUOUS"]
        assert np.array_equal(got.data, want.data) and np.array_equal(got.mask, want.mask), args
    assert talvo.genotypes(fileset, markers=("22", 1, 100)).shape == (180, 0)
    assert np.array_equal(talvo.genotypes(BUNDLED, markers=[0]).data, codes.data[:, :1])
    assert np.array_equal(fileset.genotypes(markers=[5]).data, codes.data[:, 5:6])


def test_minor_counts_among_the_selected_individuals(fileset):
    for who in (None, list(range(90)), [99, 2, 56]):
        g = talvo.genotypes(fileset, individuals=who)
        flip = g.sum(axis=0) > (2 - g).sum(axis=0)
        want = np.ma.where(flip, 2 - g, g)
        got = talvo.genotypes(fileset, individuals=who, count="minor")
        assert np.array_equal(got.filled(-1), want.filled(-1))


@pytest.mark.parametrize("args, error, text", [
    (dict(individuals=[180]), IndexError,
     "individuals has 1 index outside 0 to 179 (0-based): 180"),
    (dict(individuals=[-1, 3, 200]), IndexError, "has 2 indices outside 0 to 179 (0-based): -1, 200"),
    (dict(individuals=["NA06985", "nobody"]), KeyError,
     "individuals names 1 individual not in the fileset: 'nobody'"),
    (dict(markers=["rs5993821", "x", "y"]), KeyError,
     "markers names 2 markers not in the fileset: 'x', 'y'"),
    (dict(individuals=[True, False]), ValueError,
     "needs one value for each of the 180 individuals; got 2"),
    (dict(markers=("chr21", 1, 2)), KeyError,
     "a region in markers: the fileset has no chromosome 'chr21' (it has '22')"),
    (dict(markers=("22", 10, 2)), ValueError,
     "a region in markers: end 2 is before start 10 (positions are 1-based and inclusive"),
    (dict(markers=("22", 10.5, 20)), ValueError,
     "a region in markers: start must be a whole number, not 10.5"),
    (dict(markers={"chromosome": "22", "start": 10}), ValueError, "lacks end"),
    (dict(markers=[1.5]), ValueError, "markers has an index that is not a whole number: 1.5"),
    (dict(markers=[[1, 2]]), ValueError, "markers must be a one-dimensional list"),
    (dict(individuals=["NA06985", None]), ValueError,
     "individuals holds a missing value (NA) at 1 (0-based)"),
    (dict(count="A2"), ValueError, "count must be 'A1'"),
])
def test_bad_selections_are_refused(fileset, args, error, text):
    with pytest.raises(error) as caught:
        talvo.genotypes(fileset, **args)
    assert text in str(caught.value)


def test_ids_the_fileset_repeats_cannot_select(copy):
    fam = Path(copy + ".fam")
    lines = fam.read_text().splitlines()
    lines[1] = lines[1].replace("NA06991", "NA06985")
    fam.write_text("\n".join(lines) + "\n")
    with pytest.raises(ValueError, match="individuals names individuals whose id the fileset has "
                       "more than once: 'NA06985'; choose them by index instead"):
        talvo.genotypes(copy, individuals=["NA06985"])
    assert talvo.genotypes(copy, individuals=[0, 1]).shape == (2, 603)


def _patch_bed(at, values):
    def patch(prefix):
        path = Path(prefix + ".bed")
        data = bytearray(path.read_bytes())
        data[at:at + len(values)] = bytes(values)
        path.write_bytes(bytes(data))
    return patch


def _cut(ext, size):
    def cut(prefix):
        path = Path(prefix + ext)
        data = path.read_bytes()
        path.write_bytes(data[:size if size >= 0 else len(data) + size])
    return cut


def _append(ext, text):
    def append(prefix):
        with open(prefix + ext, "a") as f:
            f.write(text)
    return append


def _edit_line(ext, line, text):
    def edit(prefix):
        path = Path(prefix + ext)
        lines = path.read_text().splitlines()
        if text is None:
            del lines[line - 1]
        else:
            lines[line - 1] = text
        path.write_text("\n".join(lines) + "\n")
    return edit


def _remove(ext):
    return lambda prefix: Path(prefix + ext).unlink()


def _binary_fam(prefix):
    shutil.copy(prefix + ".bed", prefix + ".fam")


DAMAGE = {
    "missing .bed": (_remove(".bed"), FileNotFoundError,
                     "cannot open PREFIX.bed: No such file or directory"),
    "missing .bim": (_remove(".bim"), FileNotFoundError,
                     "cannot open PREFIX.bim: No such file or directory"),
    "missing .fam": (_remove(".fam"), FileNotFoundError,
                     "cannot open PREFIX.fam: No such file or directory"),
    "wrong magic bytes": (_patch_bed(0, [0x3c, 0x21]), talvo.PlinkFormatError,
                          "PREFIX.bed is not a PLINK 1 .bed file: it starts with the bytes "
                          "3c 21, not 6c 1b"),
    "individual-major": (_patch_bed(2, [0]), talvo.PlinkFormatError,
                         "PREFIX.bed is individual-major (mode byte 00); only SNP-major .bed "
                         "files (mode byte 01, as PLINK 1.9 writes them) can be read: convert "
                         "it with plink --bfile PREFIX --make-bed --out NEW"),
    "unknown mode byte": (_patch_bed(2, [2]), talvo.PlinkFormatError,
                          "PREFIX.bed has the mode byte 02 where a PLINK 1 .bed file has 01 "
                          "(SNP-major)"),
    "empty .bed": (_cut(".bed", 0), talvo.PlinkFormatError,
                   "PREFIX.bed is truncated: 0 bytes, fewer than the 3 header bytes (6c 1b 01) "
                   "of a PLINK 1 .bed file"),
    ".bed of one other byte": (lambda p: Path(p + ".bed").write_bytes(b"\x78"),
                               talvo.PlinkFormatError,
                               "PREFIX.bed is not a PLINK 1 .bed file: it is the one byte 78, "
                               "not 6c 1b 01"),
    ".bed cut after one byte": (_cut(".bed", 1), talvo.PlinkFormatError,
                                "PREFIX.bed is truncated: 1 byte, fewer than the 3 header "
                                "bytes (6c 1b 01) of a PLINK 1 .bed file"),
    ".bed cut in its header": (_cut(".bed", 2), talvo.PlinkFormatError,
                               "PREFIX.bed is truncated: 2 bytes, fewer than the 3 header "
                               "bytes (6c 1b 01) of a PLINK 1 .bed file"),
    ".bed one byte short": (_cut(".bed", -1), talvo.PlinkFormatError,
                            "PREFIX.bed has 27137 bytes, but 180 individuals (.fam) and 603 "
                            "markers (.bim) need 3 + 603 x 45 = 27138: the .bed is truncated, "
                            "or the .fam or .bim has lines that do not belong to it"),
    ".bed one byte long": (_append(".bed", "x"), talvo.PlinkFormatError,
                           "PREFIX.bed has 27139 bytes, but 180 individuals (.fam) and 603 "
                           "markers (.bim) need 3 + 603 x 45 = 27138: the .fam or .bim does "
                           "not match it (lines missing?), or the .bed has extra bytes"),
    ".bim short of a line": (_edit_line(".bim", 603, None), talvo.PlinkFormatError,
                             "PREFIX.bed has 27138 bytes, but 180 individuals (.fam) and 602 "
                             "markers (.bim) need 3 + 602 x 45 = 27093: the .fam or .bim does "
                             "not match it (lines missing?), or the .bed has extra bytes"),
    ".fam with 4 more individuals": (
        _append(".fam", "X a 0 0 1 -9\nX b 0 0 1 -9\nX c 0 0 1 -9\nX d 0 0 1 -9\n"),
        talvo.PlinkFormatError,
        "PREFIX.bed has 27138 bytes, but 184 individuals (.fam) and 603 markers (.bim) need "
        "3 + 603 x 46 = 27741: the .bed is truncated, or the .fam or .bim has lines that do "
        "not belong to it"),
    ".bim cut inside a line": (_cut(".bim", -3), talvo.PlinkFormatError,
                               "PREFIX.bim line 603: 5 fields; a .bim line has 6: chromosome, "
                               "id, cM, position, A1, A2"),
    ".fam line of 5 fields": (_edit_line(".fam", 7, "CEU NA07000 0 0 0"),
                              talvo.PlinkFormatError,
                              "PREFIX.fam line 7: 5 fields; a .fam line has 6: family, id, "
                              "father, mother, sex, phenotype"),
    ".bim line of 7 fields": (_edit_line(".bim", 4, "22 rs1 0 15544478 C T extra"),
                              talvo.PlinkFormatError,
                              "PREFIX.bim line 4: 7 fields; a .bim line has 6: chromosome, id, "
                              "cM, position, A1, A2"),
    "non-numeric position": (_edit_line(".bim", 9, "22\trs9\t0\t1555x\tA\tG"),
                             talvo.PlinkFormatError,
                             "PREFIX.bim line 9: position '1555x' is not a whole number from 0 "
                             "to 2147483647"),
    "negative position": (_edit_line(".bim", 9, "22 rs9 0 -5 A G"), talvo.PlinkFormatError,
                          "PREFIX.bim line 9: position '-5' is not a whole number from 0 to "
                          "2147483647"),
    "position beyond 32 bits": (_edit_line(".bim", 9, "22 rs9 0 2147483648 A G"),
                                talvo.PlinkFormatError,
                                "PREFIX.bim line 9: position '2147483648' is not a whole "
                                "number from 0 to 2147483647"),
    "non-numeric cM": (_edit_line(".bim", 2, "22 rs2 0x1 15529033 C G"),
                       talvo.PlinkFormatError,
                       "PREFIX.bim line 2: cM '0x1' is not a decimal number"),
    "non-numeric sex": (_edit_line(".fam", 3, "CEU NA06993 0 0 M -9"), talvo.PlinkFormatError,
                        "PREFIX.fam line 3: sex 'M' is not a whole number (1 = male, 2 = "
                        "female, 0 = unknown)"),
    "non-numeric phenotype": (_edit_line(".fam", 3, "CEU NA06993 0 0 1 tall"),
                              talvo.PlinkFormatError,
                              "PREFIX.fam line 3: phenotype 'tall' is not a decimal number or "
                              "NA (-9 = missing)"),
    "binary .fam": (_binary_fam, talvo.PlinkFormatError,
                    "PREFIX.fam line 1: control character (byte 1b); a .fam file is text"),
}


@pytest.mark.parametrize("name", list(DAMAGE))
def test_damaged_filesets_are_refused(copy, name):
    damage, error, text = DAMAGE[name]
    damage(copy)
    with pytest.raises(error) as caught:
        talvo.read_plink(copy)
    assert str(caught.value) == text.replace("PREFIX", str(Path(copy).resolve()))


def test_a_file_changed_or_replaced_after_opening_is_refused_when_read(copy):
    fileset = talvo.read_plink(copy)
    # replaced by a rename: the same bytes in another file
    Path(copy + ".bim").rename(copy + ".old")
    shutil.copy(copy + ".old", copy + ".bim")
    with pytest.raises(talvo.FileChangedError, match=r"set\.bim"):
        talvo.genotypes(fileset, markers=[0])
    fileset = talvo.read_plink(copy)
    _cut(".bed", 1000)(copy)
    with pytest.raises(talvo.FileChangedError, match=r"set\.bed changed after it was opened "
                       r"\(1000 bytes, not 27138"):
        talvo.genotypes(fileset, markers=[0])
    with pytest.raises(talvo.FileChangedError, match=r"set\.bed changed"):
        talvo.ibs_kernel(fileset, missing="pairwise")


def test_blank_lines_tabs_crlf_and_na_phenotypes(copy):
    fam = Path(copy + ".fam")
    lines = fam.read_text().splitlines()
    lines[0] = "CEU\tNA06985\t0\t0\t2\tNA"
    fam.write_bytes("\r\n".join(lines[:10] + ["", "   "] + lines[10:]).encode() + b"\r\n")
    fileset = talvo.read_plink(copy + ".bed")
    assert len(fileset.individuals) == 180
    assert fileset.individuals["sex"].tolist()[:2] == [2, 0]
    assert np.isnan(fileset.individuals["phenotype"][0])
    assert fileset.individuals["phenotype"][1] == -9
    assert fileset.individuals["id"].tolist() == \
        talvo.read_plink(BUNDLED).individuals["id"].tolist()


def test_threads_decode_what_one_thread_does(fileset, codes):
    from concurrent.futures import ThreadPoolExecutor
    starts = range(0, 603 - 49, 25)
    with ThreadPoolExecutor(max_workers=4) as pool:
        parts = list(pool.map(lambda s: talvo.genotypes(fileset, markers=list(range(s, s + 50)),
                                                        count="minor"), starts))
    for s, part in zip(starts, parts):
        serial = talvo.genotypes(fileset, markers=list(range(s, s + 50)), count="minor")
        assert np.array_equal(part.filled(-1), serial.filled(-1))


def test_regions_on_several_chromosomes_and_unsorted_positions(copy):
    bim = pd.read_csv(copy + ".bim", sep="\t", header=None)
    bim.iloc[:100, 0] = 21                       # two chromosomes
    bim.iloc[100:110, 3] = bim.iloc[100:110, 3].to_numpy()[::-1]   # out of order on 22
    bim.to_csv(copy + ".bim", sep="\t", header=False, index=False)
    fileset = talvo.read_plink(copy)
    pos = bim[3].to_numpy()
    for chromosome, start, end in [(22, pos[104], pos[100]), (22, pos[106], pos[120]),
                                   (21, pos[10], pos[20]), (21, 1, 10**9)]:
        on = (bim[0] == chromosome).to_numpy() & (pos >= start) & (pos <= end)
        got = talvo.genotypes(fileset, markers=(chromosome, int(start), int(end)))
        want = talvo.genotypes(fileset, markers=np.flatnonzero(on))
        assert got.shape[1] == on.sum() > 0
        assert np.array_equal(got.filled(-1), want.filled(-1))


def test_a_folder_or_a_fifo_is_refused_saying_what_it_is(tmp_path, copy):
    with pytest.raises(FileNotFoundError, match=f"^{tmp_path} is a folder, not a fileset prefix: "
                       "give the path of the fileset's files without their extension"):
        talvo.read_plink(tmp_path)
    os.remove(copy + ".bim")
    os.mkfifo(copy + ".bim")        # opened without blocking, refused before any read
    with pytest.raises(OSError, match=r"set\.bim is a FIFO \(named pipe\), not a regular file"):
        talvo.read_plink(copy)
