"""Kernels straight from a fileset (the data layer reads the packed .bed in
blocks) and missing calls per pair, from files and from matrices."""
import os
import pickle
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import naive
import talvo
from talvo import _interrupt
from talvo.kernels import Request

BUNDLED = str(Path(__file__).resolve().parents[2] / "data" / "hapmap-ceu-yri-chr22")
KERNELS = {"ibs": talvo.ibs_kernel, "weighted_ibs": talvo.weighted_ibs_kernel,
           "interaction": talvo.interaction_kernel}
pytestmark = pytest.mark.filterwarnings("ignore::talvo.MissingCallsWarning",
                                        "ignore::talvo.LeftOutWarning")


@pytest.fixture(scope="module")
def fileset():
    return talvo.read_plink(BUNDLED)


def bits(result):
    return tuple(np.asarray(r).tobytes() for r in (result if isinstance(result, tuple) else (result,)))


# The selections: everyone; some individuals in another order and markers
# out of order with a repeat (markers of both ends of the file, so that
# several of the engine's blocks hold them with a small block).
SELECTIONS = {"all": {}, "some": dict(individuals=[179, 3, 90, 0, 45, 44],
                                      markers=[602, 0, 7, 7, 300, 170, 1, 599])}


@pytest.mark.parametrize("selection", SELECTIONS, ids=list(SELECTIONS))
@pytest.mark.parametrize("count", ["A1", "minor"])
@pytest.mark.parametrize("missing", ["pairwise", "mean", "drop"])
@pytest.mark.parametrize("kernel", KERNELS)
def test_fileset_kernels_are_those_of_its_genotypes(fileset, kernel, missing, count, selection):
    chosen = SELECTIONS[selection]
    options = dict(missing=missing, underivable="leave_out") if kernel == "weighted_ibs" else \
        dict(missing=missing)
    G = talvo.genotypes(fileset, count=count, **chosen)
    want = KERNELS[kernel](G, **options)
    for threads in (1, 3):
        got = KERNELS[kernel](fileset, count=count, threads=threads, **chosen, **options)
        assert bits(got) == bits(want), threads


def test_a_fileset_kernel_fills_out_and_reports_what_ran(fileset):
    out = np.full((180, 180), np.nan)
    assert talvo.ibs_kernel(fileset, missing="pairwise", out=out) is out
    assert out.tobytes() == talvo.ibs_kernel(talvo.genotypes(fileset), missing="pairwise").tobytes()
    done = Request("ibs", "pairwise", threads=2).compute(fileset)
    assert done.report.report.threads == 2 and done.report.report.total_missing == 1384
    assert done.report.report.markers_used == 603
    with pytest.warns(talvo.MissingCallsWarning, match=r"^the genotypes chosen have 1384 missing "
                      r"calls at 239 markers "
                      r"\(3, 4, 6, 8, 10, 15, \.\.\.\): each pair uses the markers called in both") \
            as caught:
        talvo.ibs_kernel(fileset, missing="pairwise")
    assert caught[0].filename == __file__


def test_fileset_refusals_name_the_markers_and_individuals_by_id(fileset):
    with pytest.raises(ValueError, match=r"^the genotypes chosen have 1384 missing calls at 239 "
                       r"markers \(3 'rs361995', "
                       r".*\(first: individual 0 'NA06985' at marker 170 'rs5994110'\)\. Choose "
                       r"missing=\"pairwise\""):
        talvo.ibs_kernel(fileset)
    with pytest.raises(ValueError, match=r"marker 2 'rs361944' has codes adding up to 0"):
        talvo.weighted_ibs_kernel(fileset, individuals=[0, 1], missing="pairwise")
    with pytest.raises(ValueError, match=r"^1 marker \(367 'rs16982280'\) has no called "
                       r"individual, so missing=\"mean\" has no mean code"):
        talvo.ibs_kernel(fileset, individuals=[0, 1], missing="mean")
    with pytest.raises(ValueError, match=r'codes="any" is for genotype matrices'):
        talvo.ibs_kernel(fileset, codes="any")
    with pytest.raises(ValueError, match="individuals=, markers= and count= choose from a fileset"):
        talvo.ibs_kernel([[0, 1]], individuals=[0])
    with pytest.raises(ValueError, match=r"weights has shape \(2,\) but the selection has 3 markers"):
        talvo.weighted_ibs_kernel(fileset, weights=[1, 2], markers=[0, 1, 2], missing="mean")
    with pytest.raises(ValueError, match="threads must be a positive whole number, not 0"):
        talvo.ibs_kernel(fileset, threads=0)


def test_leave_out_drops_only_the_markers_whose_weights_cannot_be_derived(fileset):
    who = list(range(10))
    G = talvo.genotypes(fileset, individuals=who)
    with pytest.warns(talvo.LeftOutWarning) as caught:
        K, w = talvo.weighted_ibs_kernel(fileset, individuals=who, missing="pairwise",
                                         underivable="leave_out")
    left_out = [c.message for c in caught if isinstance(c.message, talvo.LeftOutWarning)][0].markers
    sums = np.where(np.ma.getmaskarray(G), 0, G.data).sum(axis=0)
    assert left_out == tuple(np.flatnonzero(sums == 0)) and len(left_out) > 0
    kept = np.flatnonzero(sums > 0)
    assert len(w) == len(kept)
    assert bits((K, w)) == bits(talvo.weighted_ibs_kernel(G[:, kept], missing="pairwise"))


def test_a_stop_request_stops_a_fileset_kernel(fileset):
    cancel = _interrupt.Cancel()
    cancel.set()
    with pytest.raises(KeyboardInterrupt):
        Request("ibs", "pairwise").compute(fileset, cancel=cancel)


def test_a_fileset_travels_as_its_files_and_refuses_others(tmp_path):
    prefix = str(tmp_path / "set")
    for extension in (".bed", ".bim", ".fam"):
        shutil.copy(BUNDLED + extension, prefix + extension)
    fileset = talvo.read_plink(prefix)
    arrived = pickle.loads(pickle.dumps(fileset))
    assert arrived is not fileset and arrived.prefix == fileset.prefix
    assert arrived.markers.equals(fileset.markers)
    assert bits(talvo.ibs_kernel(arrived, missing="mean")) == \
        bits(talvo.ibs_kernel(fileset, missing="mean"))
    sent = pickle.dumps(fileset)
    Path(prefix + ".fam").rename(prefix + ".old")
    shutil.copy(prefix + ".old", prefix + ".fam")
    with pytest.raises(talvo.FileChangedError, match=r"set\.fam"):
        pickle.loads(sent)


# Missing calls per pair, from matrices, against the step-by-step reference.

def with_missing(n, m, seed, rate=0.2):
    G = naive.random_genotypes(n, m, seed)
    called = np.random.default_rng(seed + 1).random((n, m)) > rate
    called[1] = False                  # an individual without any call
    called[2, :] = called[3, :] = False
    called[2, :3], called[3, 3:6] = True, True      # a pair with no marker in common
    return G, called


def test_pairwise_ibs_uses_the_markers_called_in_both():
    G, called = with_missing(9, 70, seed=4)
    K = talvo.ibs_kernel(np.ma.masked_array(G, mask=~called), missing="pairwise")
    want = naive.ibs_pairwise(G, called)
    assert naive.same_bits_or_nan(K, want)
    assert np.isnan(K[1]).all() and np.isnan(K[2, 3]) and K[2, 2] == 1.0
    # nothing missing: the library's own bits
    assert talvo.ibs_kernel(G, missing="pairwise").tobytes() == talvo.ibs_kernel(G).tobytes()


def test_pairwise_weighted_sums_numerator_and_total_per_pair():
    G, called = with_missing(8, 50, seed=6)
    G[0], called[0] = 2, True          # every weight derivable
    masked = np.ma.masked_array(G, mask=~called)
    w = np.random.default_rng(2).random(50) + 0.1
    K, used = talvo.weighted_ibs_kernel(masked, weights=w, missing="pairwise")
    assert naive.same_bits_or_nan(K, naive.weighted_pairwise(G, called, w))
    assert used.tobytes() == w.tobytes()
    K, derived = talvo.weighted_ibs_kernel(masked, missing="pairwise")
    want = naive.derived_weights_pairwise(G, called)
    assert derived.tobytes() == want.tobytes()
    assert naive.same_bits_or_nan(K, naive.weighted_pairwise(G, called, want))


def test_pairwise_interaction_is_the_library_on_missing_calls_as_zero():
    G, called = with_missing(10, 40, seed=8)
    K = talvo.interaction_kernel(np.ma.masked_array(G, mask=~called), missing="pairwise")
    assert K.tobytes() == naive.interaction(np.where(called, G, 0)).tobytes()


def test_pairwise_needs_genotype_codes():
    with pytest.raises(ValueError, match=r"codes outside 0, 1, 2 .*and missing=\"pairwise\" "
                       "needs genotype codes"):
        talvo.ibs_kernel([[0, 3], [np.nan, 2]], missing="pairwise")
    # codes="any" is refused with pairwise whatever the codes: it counts
    # the markers called in both from genotype codes
    for G in ([[0, 3], [np.nan, 2]], [[0, 1], [1, 2]]):
        with pytest.raises(ValueError, match=r'missing="pairwise" is computed from genotype codes '
                           r'0, 1, 2 .*codes="any" passes other codes to the library'):
            talvo.ibs_kernel(G, missing="pairwise", codes="any")


CTRL_C_CHILD = r"""
import sys, talvo
fileset = talvo.read_plink(sys.argv[1])
print("calling", flush=True)
talvo.weighted_ibs_kernel(fileset, missing="pairwise")
print("returned", flush=True)
"""


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


@pytest.mark.skipif(not os.path.exists("/proc/self/stat"), reason="no /proc to read CPU time")
def test_ctrl_c_stops_a_long_fileset_kernel_within_a_second(tmp_path):
    # A weighted pairwise kernel of 3000 x 20 000 takes many seconds (17 s on
    # one core of a fast machine); Ctrl-C
    # (SIGINT to the process, as a terminal sends it) once the child is
    # 0.3 s of CPU into the call must end it with KeyboardInterrupt long
    # before the call could have returned.
    n, m = 3000, 20_000
    prefix = str(tmp_path / "long")
    rng = np.random.default_rng(7)
    rows = rng.integers(0, 256, size=(m, (n + 3) // 4), dtype=np.uint8)   # a quarter missing
    with open(prefix + ".bed", "wb") as bed:
        bed.write(bytes([0x6C, 0x1B, 0x01]) + rows.tobytes())
    with open(prefix + ".fam", "w") as fam:
        fam.writelines(f"f{i} i{i} 0 0 1 -9\n" for i in range(n))
    with open(prefix + ".bim", "w") as bim:
        bim.writelines(f"1 m{k} 0 {k + 1} A G\n" for k in range(m))
    package = os.path.dirname(os.path.dirname(talvo.__file__))   # this copy of talvo
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, prefix],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=dict(os.environ, PYTHONPATH=package))
    try:
        assert child.stdout.readline() == "calling\n"
        start = cpu_seconds(child.pid)
        while cpu_seconds(child.pid) < start + 0.3:
            time.sleep(0.01)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        out, err = child.communicate(timeout=30)
        waited = time.monotonic() - sent
    finally:
        child.kill()
    assert "returned" not in out, "the call ended before Ctrl-C reached it"
    assert "KeyboardInterrupt" in err, err
    assert waited < 3, f"Ctrl-C took {waited:.1f} s to stop the call"
