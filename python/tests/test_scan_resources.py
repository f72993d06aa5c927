"""Scans within the memory and the threads the process may have, and
stopped by Ctrl-C.

A memory limit is set for real (RLIMIT_AS, as `ulimit -v` sets it) in a
child process; the Ctrl-C cases send SIGINT to this process from the very
code that Ctrl-C is to stop, at a point the test chooses, with no sleeps."""
import ctypes
import json
import os
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import talvo
from talvo import _interrupt, _resources
from talvo.scan import scan_regions
from test_scan import FILESET

pytestmark = pytest.mark.filterwarnings("ignore::talvo.MissingCallsWarning")

MB = 10 ** 6


def write_fileset(directory, n, m, seed=5):
    """n individuals, m markers on chromosome 1, codes drawn at random with
    a few missing calls."""
    rng = np.random.default_rng(seed)
    prefix = directory / "wide"
    prefix.with_suffix(".fam").write_text("".join(f"F I{i} 0 0 1 -9\n" for i in range(n)))
    prefix.with_suffix(".bim").write_text("".join(f"1 rs{k} 0 {k + 1} A G\n"
                                                  for k in range(m)))
    two_bits = rng.choice([0, 1, 2, 3], p=[0.3, 0.02, 0.4, 0.28], size=(m, -(-n // 4) * 4))
    packed = (two_bits.reshape(m, -1, 4) << np.array([0, 2, 4, 6])).sum(axis=2)
    prefix.with_suffix(".bed").write_bytes(bytes([0x6C, 0x1B, 0x01])
                                           + packed.astype(np.uint8).tobytes())
    return str(prefix)


LIMITED = """
import hashlib, json, resource, sys, warnings
import talvo
from talvo import _resources
prefix, budget = sys.argv[1], int(sys.argv[2])
warnings.simplefilter("ignore", talvo.MissingCallsWarning)
FUN = lambda K, region: hashlib.sha256(K).hexdigest()      # the kernel's bits, no copy
undisturbed = talvo.scan_regions(prefix, window=20, FUN=FUN, missing="mean", workers=1)
used = int(next(l for l in open("/proc/self/status") if l.startswith("VmSize:")).split()[1]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (used + budget, resource.getrlimit(resource.RLIMIT_AS)[1]))
memory = _resources.memory_limit()
seen = {"available": memory.available, "limits": [what for what, _, _ in memory.limits]}
try:
    talvo.scan_regions(prefix, window=20, FUN=FUN, missing="mean", workers=64)
except ValueError as err:
    seen["refused"] = str(err)
results = talvo.scan_regions(prefix, window=20, FUN=FUN, missing="mean", on_error="record")
seen["errors"] = [str(r) for r in results if isinstance(r, talvo.RegionError)]
seen["same"] = list(results) == list(undisturbed)
print(json.dumps(seen))
"""


def test_under_ulimit_v_threads_are_sized_to_fit_and_too_many_are_refused(tmp_path):
    # N = 3000: a kernel is 72 MB. With 1.2 GB of address space left, one
    # thread per CPU would not fit (kernels, stacks and malloc arenas).
    prefix = write_fileset(tmp_path, n=3000, m=100)
    package = os.path.dirname(os.path.dirname(talvo.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([package, os.environ.get("PYTHONPATH", "")]))
    run = subprocess.run([sys.executable, "-c", LIMITED, prefix, str(1200 * MB)], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    seen = json.loads(run.stdout)
    assert "the address-space limit (ulimit -v)" in seen["limits"]
    assert 1100 * MB < seen["available"] <= 1200 * MB
    assert seen["refused"].startswith("workers=64 would hold 64 x 72.1 MB (a 3000 x 3000 kernel "
                                      "of doubles and the largest region's genotypes) and ")
    assert "the address-space limit (ulimit -v)" in seen["refused"]
    assert seen["errors"] == [] and seen["same"]


def fake_system(root, cgroup_line, files):
    """A /proc and a cgroup file system of one's own under root:
    proc/self/cgroup holds cgroup_line, files maps paths below
    sys/fs/cgroup/ to their text."""
    (root / "proc" / "self").mkdir(parents=True)
    (root / "proc" / "meminfo").write_text("MemTotal: 9000000 kB\nMemAvailable: 4000000 kB\n")
    (root / "proc" / "self" / "cgroup").write_text(cgroup_line + "\n")
    for path, text in files.items():
        (root / "sys/fs/cgroup" / path).parent.mkdir(parents=True, exist_ok=True)
        (root / "sys/fs/cgroup" / path).write_text(text)
    return str(root)


@pytest.mark.parametrize("cgroup_line, files, expected", [
    # v2: the limit of a cgroup above the process's counts; inactive page
    # cache is room, since the kernel reclaims it first
    ("0::/user.slice/job", {"cgroup.controllers": "memory", "user.slice/memory.max": "2000000000",
                            "user.slice/memory.current": "500000000",
                            "user.slice/memory.stat": "anon 1\ninactive_file 100000000\n",
                            "user.slice/job/memory.max": "max"},
     ("the memory cgroup's memory.max", 1_600_000_000, 2_000_000_000)),
    # v2 inside a container: its own root
    ("0::/", {"cgroup.controllers": "memory", "memory.max": "1000000000",
              "memory.current": "999999999"}, ("the memory cgroup's memory.max", 1, 10 ** 9)),
    ("0::/", {"cgroup.controllers": "memory", "memory.max": "max"}, None),
    # v1, beside other controllers; its "no limit" is a figure near 2^63
    ("4:memory:/docker/abc", {"memory/docker/abc/memory.limit_in_bytes": "1000000000",
                              "memory/docker/abc/memory.usage_in_bytes": "300000000",
                              "memory/docker/abc/memory.stat": "total_inactive_file 0\n"},
     ("the memory cgroup's memory.limit_in_bytes", 700_000_000, 1_000_000_000)),
    ("4:memory:/docker/abc", {"memory/docker/abc/memory.limit_in_bytes": "9223372036854771712"},
     None),
])
def test_the_room_left_is_the_tightest_limit(tmp_path, cgroup_line, files, expected):
    memory = _resources.memory_limit(fake_system(tmp_path, cgroup_line, files))
    assert ("MemAvailable", 4_096_000_000, None) in memory.limits
    groups = [f for f in memory.limits if "cgroup" in f[0]]
    assert groups == ([expected] if expected else [])
    assert memory.available == min(left for _, left, _ in memory.limits)


RESERVE = _resources.thread_reserve()


@pytest.mark.parametrize("arrays, available, cpus, threads", [
    (10 ** 9, 2 * 3 * (10 ** 9 + RESERVE), 15, 3),    # half the memory holds three
    (10 ** 9, 2 * 3 * (10 ** 9 + RESERVE) - 1, 15, 2),
    (10 ** 9, 2 * 3 * (10 ** 9 + RESERVE) + 1, 15, 3),
    (10 ** 9, 10 ** 9, 15, 1),                        # not even one: still one thread
    (10 ** 9, 0, 15, 1),
    (1000, 10 ** 12, 15, 15),                         # then the CPUs are the bound
    (10 ** 9, None, 6, 6),                            # no figure for the memory
])
def test_default_threads_leave_room_for_their_kernels(arrays, available, cpus, threads):
    assert _resources.default_threads(arrays, _resources.Memory(available), cpus) == threads


def test_a_worker_count_that_cannot_fit_is_refused_with_the_figures():
    memory = _resources.Memory(10 ** 9, [("MemAvailable", 10 ** 9, None)])
    arrays = 200 * MB
    fit = max(n for n in range(1, 9) if n * (arrays + RESERVE) <= 10 ** 9)
    with pytest.raises(ValueError) as refused:
        _resources.check_threads(8, arrays, memory, "a kernel")
    assert str(refused.value).startswith("workers=8 would hold 8 x 200 MB (a kernel) and ")
    assert str(refused.value).endswith(f"but this process may take 1 GB (the tightest of "
                                       f"MemAvailable 1 GB): workers={fit} or fewer fit")
    _resources.check_threads(fit, arrays, memory, "a kernel")
    _resources.check_threads(1, 10 ** 9, memory, "a kernel")      # in the calling thread
    with pytest.raises(ValueError, match=r"^the scan needs 1 GB \(a kernel\), but this"):
        _resources.check_threads(1, 10 ** 9 + 1, memory, "a kernel")


def test_threads_that_cannot_start_leave_the_scan_on_those_that_did(monkeypatch):
    undisturbed = scan_regions(FILESET, window=50, FUN=lambda K, r: K.tobytes(), missing="mean",
                               workers=1)
    start, left = threading.Thread.start, {"threads": 2}

    def start_some(thread):
        if thread.name.startswith("talvo-scan"):
            if left["threads"] == 0:
                raise RuntimeError("can't start new thread")
            left["threads"] -= 1
        start(thread)

    monkeypatch.setattr(threading.Thread, "start", start_some)
    with pytest.warns(RuntimeWarning, match=r"^only 2 of 6 threads could start \(RuntimeError: "
                      r"can't start new thread: .*\); the scan runs on 2 threads"):
        results = scan_regions(FILESET, window=50, FUN=lambda K, r: K.tobytes(),
                               missing="mean", workers=6)
    assert list(results) == list(undisturbed)
    left["threads"] = 0                 # now none starts: the calling thread runs the scan
    with pytest.warns(RuntimeWarning, match="no thread of the scan's could start .* the scan "
                      "runs in the calling thread"):
        results = scan_regions(FILESET, window=50, FUN=lambda K, r: K.tobytes(),
                               missing="mean", workers=6)
    assert list(results) == list(undisturbed)


def ctrl_c():
    """SIGINT as a terminal's Ctrl-C gives it: to the main thread, whatever
    thread it is sent from (a signal sent to the process from one of its
    threads would go to that thread, never interrupting the main thread's
    waits)."""
    signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)


def test_ctrl_c_during_a_native_call_sets_its_cancel_flag_and_raises_once_it_returned():
    cancel, seen = _interrupt.Cancel(), {}

    def caller_waits():
        """The main thread waits for the call to return (not for its thread to start)."""
        frame, names = sys._current_frames().get(threading.main_thread().ident), []
        while frame is not None:
            names.append(frame.f_code.co_name)
            frame = frame.f_back
        return "start" not in names and names[:1] in (["wait"], ["_wait_for_tstate_lock"])

    def native(flag_address):
        """Stands for a long data-layer call: it polls talvo_host.cancel
        between blocks of work and, once it is set, takes a while to let go
        of what it holds before it returns."""
        flag, block = ctypes.c_int32.from_address(flag_address), threading.Event()
        while not caller_waits():
            block.wait(1e-4)
        ctrl_c()                            # Ctrl-C while the caller waits for the call
        for _ in range(100_000):            # blocks of work of about 1e-4 s
            if flag.value:
                seen["stopped"] = True
                block.wait(0.3)             # still writing into the caller's arrays
                seen["returned"] = True
                return "interrupted"
            block.wait(1e-4)
        return "ran to its end"

    with pytest.raises(KeyboardInterrupt):
        _interrupt.call(native, cancel.address, cancel=cancel)
    # KeyboardInterrupt only once the call returned: the caller may free its
    # arrays (a Thread.join() cut short by Ctrl-C takes the thread for ended)
    assert cancel.is_set() and seen == {"stopped": True, "returned": True}
    assert not [t for t in threading.enumerate() if t.name == "talvo-native-call"]
    # without Ctrl-C: the call's value, or its error, in the caller's thread
    assert _interrupt.call(lambda a, b: a + b, 2, 3, cancel=_interrupt.Cancel()) == 5
    with pytest.raises(ZeroDivisionError):
        _interrupt.call(lambda: 1 / 0, cancel=_interrupt.Cancel())


def test_ctrl_c_stops_a_scan_on_threads_and_its_pool():
    started, seen = [], threading.Event()

    def on_ctrl_c(signum, frame):
        seen.set()
        raise KeyboardInterrupt

    def FUN(K, region):
        started.append(region["name"])
        if len(started) == 1:
            ctrl_c()
        seen.wait(30)           # every region runs until the Ctrl-C has been seen
        return 0

    previous = signal.signal(signal.SIGINT, on_ctrl_c)
    try:
        with pytest.raises(KeyboardInterrupt):
            scan_regions(FILESET, window=20, FUN=FUN, missing="mean", workers=2)
    finally:
        signal.signal(signal.SIGINT, previous)
    # the regions running then, and at most one more per thread: not the 31
    assert seen.is_set() and 1 <= len(started) <= 4
    assert not [t for t in threading.enumerate() if t.name.startswith("talvo-scan")]
