"""Scans on a Dask cluster whose workers die: a FUN kills its own worker
process (SIGKILL) at a region the test chooses, every time (the region that
kills its worker) or once (a worker lost by chance), so every death happens
at a known point without sleeps. Every other region must come back with the
bits of an undisturbed scan."""
import contextlib
import logging
import os
import signal

import pytest

import talvo
from talvo.scan import RegionError, scan_regions
from test_scan import FILESET, digest

pytestmark = [pytest.mark.filterwarnings("ignore::talvo.MissingCallsWarning"),
              pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")]

SCAN = dict(window=20, missing="mean")          # 31 regions
KILLER, BY_CHANCE = 6, 17                       # regions in the middle of their chunks


def dying(K, region, killer, by_chance_marker):
    """digest(K, region), but the worker dies at region `killer` always and
    at the region named by the marker file's name the first time only."""
    from distributed import get_worker
    get_worker()                # on a Dask worker, never in the test's process
    if region["name"] == killer:
        os.kill(os.getpid(), signal.SIGKILL)
    if by_chance_marker and region["name"] == os.path.basename(by_chance_marker):
        try:
            os.close(os.open(by_chance_marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            pass
        else:
            os.kill(os.getpid(), signal.SIGKILL)
    return digest(K, region)


@contextlib.contextmanager
def cluster(workers):
    import dask
    from distributed import Client, LocalCluster
    # Dask gives up on a task after 2 deaths (allowed-failures + 1).
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        local = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                             host="127.0.0.1", dashboard_address=None,
                             silence_logs=logging.CRITICAL)
    with local, Client(local) as client:
        yield client
        # the nannies' restarts done before the cluster closes
        client.wait_for_workers(workers, timeout=120)


@pytest.fixture(scope="module")
def undisturbed():
    return scan_regions(FILESET, FUN=digest, workers=1, **SCAN)


def names(results, *numbers):
    return [results.regions.name[n] for n in numbers]


def test_the_region_that_kills_its_worker_fails_alone_and_no_other_result_is_lost(
        undisturbed, tmp_path):
    killer, by_chance = names(undisturbed, KILLER, BY_CHANCE)
    with cluster(2) as client:
        assert len(client.nthreads()) == 2
        results = scan_regions(FILESET, FUN=dying, killer=killer,
                               by_chance_marker=str(tmp_path / by_chance),
                               on_error="record", client=client, **SCAN)
        assert (tmp_path / by_chance).exists()          # that worker did die once
        error = results[KILLER]
        assert isinstance(error, RegionError) and isinstance(error.error, talvo.WorkerLost)
        assert str(error).startswith(f"region {killer}, 20 markers: WorkerLost: the Dask "
                                     "worker running this region died")
        assert "2 workers in all" in str(error)
        assert [r for n, r in enumerate(results) if n != KILLER] == \
            [r for n, r in enumerate(undisturbed) if n != KILLER]
        assert results.to_frame().error.notna().sum() == 1

        # on_error="stop" names the region that crashed, not its chunk's first
        chunk_first = names(undisturbed, KILLER - KILLER % 4)[0]
        assert chunk_first != killer
        with pytest.raises(RegionError, match=f"^region {killer}, 20 markers: WorkerLost"):
            scan_regions(FILESET, FUN=dying, killer=killer, by_chance_marker="",
                         client=client, **SCAN)


def test_a_worker_lost_with_the_only_copy_of_the_settings_costs_nothing(
        undisturbed, tmp_path):
    # One worker: it computed the scan's settings, holds their only copy and
    # dies; the scheduler computes them again on the worker that replaces it.
    by_chance = names(undisturbed, BY_CHANCE)[0]
    with cluster(1) as client:
        results = scan_regions(FILESET, FUN=dying, killer="", on_error="record",
                               by_chance_marker=str(tmp_path / by_chance), client=client,
                               **SCAN)
        assert (tmp_path / by_chance).exists()
        assert list(results) == list(undisturbed)


def test_a_fun_that_cannot_travel_is_named_with_the_type_it_holds():
    import threading
    from distributed import Client, LocalCluster
    guard = threading.Lock()

    def FUN(K, region):
        with guard:
            return 0

    with LocalCluster(n_workers=1, processes=False, dashboard_address=None,
                      silence_logs=logging.CRITICAL) as local, Client(local) as client:
        with pytest.raises(TypeError, match=r"^FUN cannot be sent to the Dask workers: it "
                           r"refers to guard, a _thread\.lock, which cannot be pickled"):
            scan_regions(FILESET, FUN=FUN, client=client, **SCAN)
        with pytest.raises(TypeError, match=r"^the argument lock= of FUN cannot be sent .*"
                           r"it is a _thread\.lock"):
            scan_regions(FILESET, FUN=lambda K, r, lock: 0, lock=guard, client=client, **SCAN)


SWAP_AT = 9                                     # the region during which the .bed is replaced


def swapping(K, region, prefix, at):
    """digest(K, region); at region `at` the fileset's .bed is replaced by a
    same-size file of other calls, by an atomic rename, as another program
    rewriting the fileset would."""
    if region["name"] == at:
        with open(prefix + ".bed", "rb") as bed:
            data = bytearray(bed.read())
        data[3:] = bytes(b ^ 0b10101010 for b in data[3:])   # every call another one
        with open(prefix + ".new", "wb") as new:
            new.write(data)
        os.rename(prefix + ".new", prefix + ".bed")
    return digest(K, region)


@pytest.mark.parametrize("engine", ["sequential", "dask"])
def test_a_fileset_replaced_during_a_scan_is_never_mixed_in(undisturbed, tmp_path, engine):
    # Regions read before the swap keep the bits of an undisturbed scan; every
    # region read after it is refused, naming the file; none has new data.
    import shutil
    prefix = str(tmp_path / "set")
    for extension in (".bed", ".bim", ".fam"):
        shutil.copy(FILESET + extension, prefix + extension)
    fileset = talvo.read_plink(prefix)
    at = names(undisturbed, SWAP_AT)[0]
    settings = dict(FUN=swapping, prefix=prefix, at=at, on_error="record", **SCAN)
    if engine == "sequential":
        results = scan_regions(fileset, workers=1, **settings)
    else:
        with cluster(2) as client:
            results = scan_regions(fileset, client=client, **settings)
    assert len(results) == len(undisturbed)
    refused = [n for n, r in enumerate(results) if isinstance(r, RegionError)]
    for n, result in enumerate(results):
        if n in refused:
            assert isinstance(result.error, talvo.FileChangedError), result
            assert "set.bed" in str(result)
        else:
            assert result == undisturbed[n], f"region {n} differs from the undisturbed scan"
    assert results[SWAP_AT] == undisturbed[SWAP_AT]   # read before its FUN replaced the file
    if engine == "sequential":                        # in order: every later region refused
        assert refused == list(range(SWAP_AT + 1, len(results)))
    else:
        assert refused, "no region saw the replaced file"
