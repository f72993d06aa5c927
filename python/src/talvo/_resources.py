"""How much memory this process may still take, and how many scan threads
it holds.

The room left is the data layer's figure (talvo_memory_limit), the same for
R: the tightest of the system's MemAvailable, what the address-space limit
(RLIMIT_AS, `ulimit -v`) leaves beside what the process has mapped already,
and what the memory cgroup's limit (cgroup v2 memory.max, v1
memory.limit_in_bytes, of the process's cgroup or any above it) leaves
beside the cgroup's usage (less its inactive page cache, which the kernel
reclaims first).
"""
import os
import resource
import threading
from dataclasses import dataclass, field

# Beyond its arrays, a thread takes address space for its stack and, once
# it allocates, for a malloc arena of its own (glibc reserves 64 MiB per
# arena on 64-bit systems): under `ulimit -v` these are what stops threads.
MALLOC_ARENA = 64 << 20
DEFAULT_STACK = 8 << 20


@dataclass
class Memory:
    """available: bytes this process may still take (None if no figure is
    known); limits: (what, bytes left, the limit or None) for each figure."""
    available: object = None
    limits: list = field(default_factory=list)

    def describe(self):
        """'3.9 GB (the tightest of MemAvailable 21.3 GB; the address-space
        limit (ulimit -v) 4.0 GB, 3.9 GB of it left)'."""
        parts = [f"{what} {size(left)}" if limit is None else
                 f"{what} {size(limit)}, {size(left)} of it left"
                 for what, left, limit in self.limits]
        return f"{size(self.available)} (the tightest of {'; '.join(parts)})"


def size(n):
    """Bytes in words: '200 MB', '3.9 GB'."""
    for unit, scale in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if abs(n) >= scale:
            return f"{n / scale:.1f} {unit}".replace(".0 ", " ")
    return f"{n} bytes"


def memory_limit(root=None):
    """The Memory this process may still take (root: a folder holding proc/
    and sys/fs/cgroup/ to read instead of the machine's, for tests)."""
    import ctypes
    from . import _native
    figures = _native.MemoryFigures()
    _native.call("talvo_memory_limits_at", None if root is None else os.fsencode(root),
                 ctypes.byref(figures))
    room, limits = figures.room, []
    if room.available >= 0:
        limits.append(("MemAvailable", room.available, None))
    if room.address_space >= 0:
        limits.append(("the address-space limit (ulimit -v)", room.address_space,
                       figures.address_space_limit))
    if room.cgroup >= 0:
        file = "memory.max" if figures.cgroup_version == 2 else "memory.limit_in_bytes"
        limits.append((f"the memory cgroup's {file}", room.cgroup, figures.cgroup_limit))
    if not limits:
        return Memory()
    return Memory(room.limit, limits)


def thread_reserve():
    """Address space a thread takes beyond its arrays: its stack and a
    malloc arena."""
    stack = threading.stack_size()
    if not stack:
        soft, _ = resource.getrlimit(resource.RLIMIT_STACK)
        stack = DEFAULT_STACK if soft == resource.RLIM_INFINITY else soft
    return stack + MALLOC_ARENA


# What the data layer's kernel engine holds for a kernel besides the N x N
# matrix: blocks of markers, about a byte per call, at most this much.
ENGINE_BLOCKS = 48_000_000


def scan_arrays(individuals, markers, decoded=False):
    """Bytes of the arrays one scan thread holds at a time, for the largest
    region: an N x N kernel of doubles and the engine's blocks of the
    region's packed genotypes; or, for a kernel of the caller's own
    (decoded), the region's genotypes as decoded and settled (int32 codes,
    their missing mask and the settled copy: 9 bytes per call)."""
    calls = individuals * markers
    return 8 * individuals * individuals + (9 * calls if decoded else min(calls, ENGINE_BLOCKS))


def threads_bytes(threads, arrays):
    """Bytes `threads` threads holding `arrays` bytes each take; one runs in
    the calling thread, which has its stack and arena already."""
    return arrays if threads == 1 else threads * (arrays + thread_reserve())


def default_threads(arrays, memory, cpus):
    """One thread per CPU, but no more than half the memory left holds
    (arrays bytes each, and their reserves): at N = 20 000 a kernel is
    3.2 GB, and fifteen of them would not fit where one fits. At least one."""
    if memory.available is None:
        return cpus
    return max(1, min(cpus, memory.available // 2 // (arrays + thread_reserve())))


def check_threads(workers, arrays, memory, what):
    """Refuses, with the figures, `workers` threads holding arrays bytes
    each (what: those arrays in words) that the memory left cannot hold."""
    need = threads_bytes(workers, arrays)
    if memory.available is None or need <= memory.available:
        return
    room = f"this process may take {memory.describe()}"
    if workers == 1:
        raise ValueError(f"the scan needs {size(arrays)} ({what}), but {room}")
    fit = next((n for n in range(workers - 1, 0, -1)
                if threads_bytes(n, arrays) <= memory.available), 0)
    hint = f"workers={fit} or fewer fit" if fit else "not even one thread's fit"
    raise ValueError(
        f"workers={workers} would hold {workers} x {size(arrays)} ({what}) and "
        f"{size(need - workers * arrays)} of thread stacks and malloc arenas: "
        f"{size(need)}, but {room}: {hint}")
