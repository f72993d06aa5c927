"""Region scans of the bundled fileset on every engine: the calling thread,
threads, and a Dask cluster of two worker processes over loopback TCP."""
import gc
import hashlib
import logging
import re
import warnings
import weakref
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import talvo
from talvo.scan import RegionError, scan_regions

pytestmark = [pytest.mark.filterwarnings("ignore::talvo.MissingCallsWarning"),
              pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")]

FILESET = str(Path(__file__).resolve().parents[2] / "data" / "hapmap-ceu-yri-chr22")


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, protocol="tcp",
                      host="127.0.0.1", dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        yield client


def digest(K, region):
    """The kernel's bits and the region as FUN saw it."""
    return (hashlib.sha256(np.ascontiguousarray(K).tobytes()).hexdigest(), K.shape,
            {k: v for k, v in region.items() if k != "missing"})


def first_column_sums(G):
    """A kernel of one's own: any function of the genotype matrix."""
    return np.outer(G[:, 0], G[:, 0]).astype(np.float64)


SCANS = [
    dict(window=50, step=25, kernel="ibs", missing="mean"),
    dict(window=200_000, step=100_000, unit="bp", kernel="weighted_ibs", missing="drop"),
    dict(window=40, kernel="interaction", missing="mean", count="minor"),
    dict(window=60, kernel=first_column_sums, missing="mean"),
    dict(window=45, kernel="weighted_ibs", missing="mean", count="minor",
         individuals=list(range(0, 180, 3))),
    dict(window=70, kernel="ibs", missing="pairwise"),
]


@pytest.mark.parametrize("settings", SCANS,
                         ids=lambda s: f"{s['kernel']}{'-some' if 'individuals' in s else ''}")
def test_every_engine_gives_the_sequential_results_bit_for_bit(settings, client):
    with pytest.warns(talvo.MissingCallsWarning):
        sequential = scan_regions(FILESET, FUN=digest, workers=1, **settings)
    assert len(sequential) > 5
    for engine in (dict(workers=4), dict(client=client)):
        with pytest.warns(talvo.MissingCallsWarning):
            again = scan_regions(FILESET, FUN=digest, **engine, **settings)
        assert list(again) == list(sequential), engine
        pd.testing.assert_frame_equal(again.regions, sequential.regions)


def test_each_region_gets_the_kernel_of_its_own_markers():
    fileset = talvo.read_plink(FILESET)
    regions = pd.DataFrame({"chromosome": ["22", "22"], "start": [15_600_000, 16_000_000],
                            "end": [15_700_000, 16_200_000], "name": ["first", "second"]})
    # FUN keeps the kernel itself, so the scan must not reuse its buffer.
    kernels = scan_regions(fileset, regions, FUN=lambda K, region: K, missing="mean",
                           workers=1)
    assert list(kernels.regions.name) == ["first", "second"]
    positions = fileset.markers["position"].to_numpy()
    for K, (_, row) in zip(kernels, kernels.regions.iterrows()):
        inside = np.flatnonzero((positions >= row.start) & (positions <= row.end))
        assert row.markers == len(inside) > 0
        G = talvo.genotypes(fileset, markers=inside)
        with pytest.warns(talvo.MissingCallsWarning):
            expected = talvo.ibs_kernel(G, missing="mean")
        assert K.tobytes() == expected.tobytes()
    assert kernels[0] is not kernels[1]


def test_kernels_are_of_the_individuals_chosen_their_calls_alone_filled_and_counted():
    fileset = talvo.read_plink(FILESET)
    ceu = (fileset.individuals["family"] == "CEU").to_numpy()
    chosen = [ceu, np.flatnonzero(ceu), fileset.individuals["id"][ceu].tolist()]
    scans = [scan_regions(fileset, window=100, kernel="weighted_ibs", missing="mean",
                          count="minor", individuals=who, FUN=lambda K, region: K, workers=2)
             for who in chosen]
    everyone = scan_regions(fileset, window=100, kernel="weighted_ibs", missing="mean",
                            count="minor", FUN=lambda K, region: K, workers=1)
    differs = 0
    for r, index in enumerate(np.split(np.arange(603), range(100, 603, 100))):
        G = talvo.genotypes(fileset, individuals=ceu, markers=index, count="minor")
        expected, _ = talvo.weighted_ibs_kernel(G, missing="mean")
        for kernels in scans:
            assert kernels[r].tobytes() == expected.tobytes()
        # the mean fill, the minor allele and the weights of CEU alone: not
        # the kernel of everyone cut down to CEU
        differs += not np.array_equal(everyone[r][np.ix_(ceu, ceu)], expected)
    assert differs == 7


@pytest.mark.parametrize("individuals, error, message", [
    ([], ValueError, "individuals= chooses no individual"),
    (np.zeros(180, dtype=bool), ValueError, "individuals= chooses no individual"),
    (["NA06985", "nobody"], KeyError, "individuals names 1 individual not in the fileset: 'nobody'"),
    ([0, 180], IndexError, "individuals has 1 index outside 0 to 179"),
    (np.ones(3, dtype=bool), ValueError, "needs one value for each of the 180 individuals"),
])
def test_individuals_refused_before_any_work(individuals, error, message):
    with pytest.raises(error, match=message):
        scan_regions(FILESET, window=50, FUN=len, individuals=individuals)


def test_fun_gets_the_region_and_the_extra_arguments():
    seen = scan_regions(FILESET, window=100, kernel="weighted_ibs", missing="drop",
                        FUN=lambda K, region, scale: (region, scale * K.shape[0]),
                        scale=2, workers=1, progress=False)
    region, size = seen[0]
    assert size == 2 * 180
    assert region["name"] == f"22:{region['start']}-{region['end']}"
    assert region["markers"] == 100 and region["chromosome"] == "22"
    assert region["missing"].policy == "drop" and region["missing"].dropped


def test_one_warning_lists_the_fileset_markers_with_missing_calls():
    with pytest.warns(talvo.MissingCallsWarning) as caught:
        scan_regions(FILESET, window=50, step=25, FUN=lambda K, r: 0, missing="mean")
    assert len(caught) == 1
    mask = np.ma.getmaskarray(talvo.genotypes(FILESET))
    record = caught[0].message.record
    assert record.markers == tuple(np.flatnonzero(mask.any(axis=0)))
    assert record.calls == int(mask.sum()) and record.dropped == ()


def test_leave_out_lets_a_weighted_scan_run_and_records_what_it_left_out():
    fileset = talvo.read_plink(FILESET)
    few = list(range(8))          # few individuals: many markers without the counted allele
    with pytest.raises(RegionError, match=r"cannot derive weights.*underivable=\"leave_out\""):
        scan_regions(fileset, window=100, kernel="weighted_ibs", missing="pairwise",
                     individuals=few, FUN=lambda K, r: 0, workers=1)
    with pytest.warns(talvo.LeftOutWarning) as caught:
        seen = scan_regions(fileset, window=100, kernel="weighted_ibs", missing="pairwise",
                            individuals=few, underivable="leave_out", workers=2,
                            FUN=lambda K, region: (K.copy(), region["left_out"]))
    everywhere = []
    for (K, left_out), index in zip(seen, np.split(np.arange(603), range(100, 603, 100))):
        with warnings.catch_warnings(record=True) as one:
            warnings.simplefilter("always")
            want, _ = talvo.weighted_ibs_kernel(fileset, individuals=few, markers=index,
                                                missing="pairwise", underivable="leave_out")
        assert K.tobytes() == want.tobytes()
        assert left_out == sum((w.message.markers for w in one
                                if isinstance(w.message, talvo.LeftOutWarning)), ())
        everywhere += index[list(left_out)].tolist()
    warned = [w.message for w in caught if isinstance(w.message, talvo.LeftOutWarning)]
    assert len(warned) == 1 and warned[0].markers == tuple(everywhere) and len(everywhere) > 7


def fails_in(names):
    def FUN(K, region):
        if region["name"] in names:
            raise KeyError(f"no statistic for {region['name']}")
        return region["name"]
    return FUN


GENES = pd.DataFrame({"chromosome": ["22"] * 6 + ["7"],
                      "start": [15_500_000, 15_700_000, 15_800_000, 1, 16_000_000,
                                16_200_000, 1],
                      "end": [15_600_000, 15_800_000, 15_900_000, 2, 16_100_000,
                              16_300_000, 10 ** 8],
                      "name": ["G1", "G2", "G3", "NONE", "G5", "G6", "ELSEWHERE"]})


@pytest.mark.parametrize("engine", ["threads", "dask"])
def test_errors_name_the_region_and_stop_at_the_first_in_region_order(engine, request):
    options = dict(workers=4) if engine == "threads" else dict(client=request.getfixturevalue("client"))
    recorded = scan_regions(FILESET, GENES, FUN=fails_in({"G2", "G6"}), missing="mean",
                            on_error="record", **options)
    assert [r if isinstance(r, str) else type(r.error).__name__ for r in recorded] == \
        ["G1", "KeyError", "G3", "ValueError", "G5", "KeyError", "ValueError"]
    assert "region G2 (22:15700000-15800000), 47 markers: KeyError" in str(recorded[1])
    assert "no statistic for G2" in str(recorded[1])
    assert "no markers: no marker of the fileset lies in it" in str(recorded[3])
    assert "the fileset has no chromosome '7' (it has '22')" in str(recorded[6])
    assert recorded[1].region["name"] == "G2" and "raise KeyError" in recorded[1].traceback
    with pytest.raises(RegionError, match="region G2 .*KeyError.*no statistic for G2") as stop:
        scan_regions(FILESET, GENES, FUN=fails_in({"G2", "G6"}), missing="mean", **options)
    assert isinstance(stop.value.__cause__, KeyError)
    # a region without markers is known to fail before any work: none starts
    called = []
    with pytest.raises(RegionError, match="region NONE .*no markers"):
        scan_regions(FILESET, GENES.iloc[3:], FUN=lambda K, r: called.append(r),
                     missing="mean", **options)
    assert called == []


@pytest.mark.parametrize("FUN, dtype, na", [
    (lambda K, region: K.mean(), np.float64, "nan"),       # numbers: NaN where one failed
    (lambda K, region: region["markers"], np.float64, "nan"),
    (lambda K, region: region["name"], object, None),      # anything else: None
    (lambda K, region: K[0, :2].copy(), object, None),
])
def test_results_as_a_table_with_failed_regions_as_na_and_their_errors(FUN, dtype, na):
    def failing(K, region):
        if region["name"] == "G2":
            raise KeyError("no statistic for G2")
        return FUN(K, region)
    results = scan_regions(FILESET, GENES.assign(gene_id=range(7)), FUN=failing,
                           missing="mean", on_error="record", workers=2)
    table = results.to_frame("statistic")
    assert list(table.columns) == ["chromosome", "start", "end", "name", "markers",
                                   "gene_id", "statistic", "error"]
    assert table.statistic.dtype == dtype
    failed = [isinstance(r, RegionError) for r in results]
    assert failed == [False, True, False, True, False, False, True]
    for value, result, bad in zip(table.statistic, results, failed):
        if bad:
            assert (np.isnan(value) if na == "nan" else value is None)
        else:
            assert np.array_equal(value, result)
    assert table.error.tolist()[:2] == [None, "KeyError: 'no statistic for G2'"]
    assert table.error[6].startswith("ValueError: no markers: the fileset has no chromosome")
    pd.testing.assert_frame_equal(table.drop(columns=["statistic", "error"]), results.regions)
    # nothing failed: the results' own type
    whole = scan_regions(FILESET, window=200, FUN=lambda K, r: r["markers"], missing="mean",
                         workers=1).to_frame()
    assert whole.result.dtype == np.int64 and whole.error.isna().all()
    with pytest.raises(ValueError, match="already has a column 'name'"):
        results.to_frame("name")


def tiny_fileset(directory):
    """Four individuals, three markers: rs_a with a missing call (individual
    0), rs_b code 0 for everyone, rs_c heterozygous for everyone."""
    prefix = directory / "tiny"
    prefix.with_suffix(".fam").write_text("".join(f"F I{i} 0 0 1 -9\n" for i in range(4)))
    prefix.with_suffix(".bim").write_text("".join(
        f"22 rs_{m} 0 {100 * (k + 1)} A G\n" for k, m in enumerate("abc")))
    # 2 bits per individual, the first in the low bits: 00 two A1 copies,
    # 01 missing, 10 one copy, 11 none
    prefix.with_suffix(".bed").write_bytes(bytes([0x6C, 0x1B, 0x01, 0xA9, 0xFF, 0xAA]))
    return str(prefix)


@pytest.mark.parametrize("settings, message", [
    (dict(), r"the genotypes chosen have 1 missing call at 1 marker \(0 'rs_a'\) \(first: "
     r"individual 0 'I0' at marker 0 'rs_a'\)"),
    (dict(kernel="weighted_ibs", missing="mean"), r"marker 1 'rs_b' has codes adding up to 0 "
     r"\(an infinite weight\)"),
    (dict(kernel="weighted_ibs", missing="drop"), r"marker 1 'rs_b' has codes adding up to 0"),
    (dict(kernel=lambda G: G @ G.T * 1.0), r"G has 1 missing call at 1 marker \(0 'rs_a'\)"),
])
def test_errors_name_markers_by_their_ids(tmp_path, settings, message):
    failed = scan_regions(tiny_fileset(tmp_path), window=3, FUN=lambda K, r: 0,
                          on_error="record", workers=1, **settings)
    assert isinstance(failed[0], RegionError)
    assert failed[0].args[0].startswith("region 22:100-300, 3 markers: ValueError: ")
    assert re.search(message, str(failed[0])), str(failed[0])


def test_the_warning_counts_in_words(tmp_path):
    with pytest.warns(talvo.MissingCallsWarning, match="missing='mean' in the one region: "
                      "1 call at 1 marker of the fileset"):
        scan_regions(tiny_fileset(tmp_path), window=3, FUN=lambda K, r: 0, missing="mean",
                     workers=1)


def test_files_replaced_after_opening_are_refused_naming_them(client, tmp_path):
    # Replaced by a rename while a scan runs: the threads' reads and the
    # workers' opening both refuse the new file, naming it.
    import shutil
    prefix = str(tmp_path / "set")
    for extension in (".bed", ".bim", ".fam"):
        shutil.copy(FILESET + extension, prefix + extension)
    fileset = talvo.read_plink(prefix)
    Path(prefix + ".bed").rename(prefix + ".old")
    shutil.copy(prefix + ".old", prefix + ".bed")
    for engine in (dict(workers=2), dict(client=client)):
        results = scan_regions(fileset, window=100, FUN=lambda K, r: 0, missing="mean",
                               on_error="record", **engine)
        assert all(isinstance(r, RegionError) and isinstance(r.error, talvo.FileChangedError)
                   for r in results), engine
        assert "set.bed" in str(results[0])


def test_missing_error_policy_fails_naming_the_region():
    with pytest.raises(RegionError, match=r"region 22:\d+-\d+, 50 markers: ValueError: .*missing"):
        scan_regions(FILESET, window=50, FUN=lambda K, r: 0, workers=2)


@pytest.mark.parametrize("on_error", ["record", "stop"])
def test_no_kernel_outlives_the_scan(on_error):
    alive = []

    def FUN(K, region):
        alive.append(weakref.ref(K))
        if region["start"] > 16_000_000:
            raise ArithmeticError("late region")
        return float(K[0, 1])

    try:
        kept = scan_regions(FILESET, window=30, FUN=FUN, missing="mean", on_error=on_error,
                            workers=3)
    except RegionError as stop:
        kept = stop                     # what the caller holds: results or the error
    gc.collect()
    assert kept and alive and not any(ref() is not None for ref in alive)


def test_progress_bar_only_when_asked_or_on_a_terminal(capsys):
    scan_regions(FILESET, window=100, FUN=lambda K, r: 0, missing="drop", workers=1)
    assert capsys.readouterr().err == ""
    scan_regions(FILESET, window=100, FUN=lambda K, r: 0, missing="drop", workers=1,
                 progress=True)
    assert "7/7" in capsys.readouterr().err


@pytest.mark.parametrize("arguments, error, message", [
    (dict(window=50), TypeError, "FUN must be a function of"),
    (dict(window=50, FUN=len, kernel="linear"), ValueError,
     "kernel must be 'ibs', 'weighted_ibs', 'interaction' or a function"),
    (dict(window=50, FUN=len, missing="zero"), ValueError,
     "missing must be 'error', 'pairwise', 'mean' or 'drop', not 'zero'"),
    (dict(window=50, FUN=len, underivable="skip"), ValueError,
     "underivable must be 'error' or 'leave_out', not 'skip'"),
    (dict(window=50, FUN=len, on_error="skip"), ValueError,
     "on_error must be 'stop' or 'record', not 'skip'"),
    (dict(window=50, FUN=len, kernel=lambda G: G, missing="pairwise"), ValueError,
     r"a kernel function of one genotype matrix cannot take missing='pairwise'.*"
     r"kernel='ibs', 'weighted_ibs' or 'interaction'"),
    (dict(window=50, FUN=len, workers=0), ValueError, "workers must be a positive whole number"),
    (dict(window=50, FUN=len, workers=2, client=object()), ValueError, "give one or the other"),
])
def test_bad_arguments_are_refused_before_any_work(arguments, error, message):
    with pytest.raises(error, match=message):
        scan_regions(FILESET, **arguments)
