"""How much memory this process may still take, and how many scan threads
it holds.

The room left is the tightest of three limits: the system's MemAvailable,
what the address-space limit (RLIMIT_AS, `ulimit -v`) leaves beside what
the process has mapped already, and what the memory cgroup's limit
(cgroup v2 memory.max, v1 memory.limit_in_bytes, of the process's cgroup or
any above it) leaves beside the cgroup's usage (less its inactive page
cache, which the kernel reclaims first).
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
UNLIMITED_V1 = 1 << 62      # cgroup v1 says "no limit" with a figure near 2^63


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


def memory_limit(proc="/proc", cgroups="/sys/fs/cgroup"):
    """The Memory this process may still take (proc and cgroups: where
    /proc and the cgroup file systems are, for tests)."""
    limits = []
    available = _meminfo(os.path.join(proc, "meminfo"), "MemAvailable")
    if available is not None:
        limits.append(("MemAvailable", available, None))
    soft, _ = resource.getrlimit(resource.RLIMIT_AS)
    if soft != resource.RLIM_INFINITY:
        used = address_space_used(proc)
        if used is not None:
            limits.append(("the address-space limit (ulimit -v)", max(0, soft - used), soft))
    group = _cgroup_limit(os.path.join(proc, "self", "cgroup"), cgroups)
    if group is not None:
        limits.append(group)
    if not limits:
        return Memory()
    return Memory(min(left for _, left, _ in limits), limits)


def address_space_used(proc="/proc"):
    """Bytes of address space this process has mapped (VmSize)."""
    return _meminfo(os.path.join(proc, "self", "status"), "VmSize")


def _meminfo(path, key):
    """The figure `key:  123 kB` of a /proc file, in bytes, or None."""
    try:
        with open(path) as lines:
            for line in lines:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def _cgroup_limit(membership, cgroups):
    """(what, bytes left, limit) of the tightest memory cgroup limit over
    the process's cgroup and those above it, or None."""
    try:
        with open(membership) as lines:
            entries = [line.rstrip("\n").split(":", 2) for line in lines]
    except OSError:
        return None
    found = []
    for _, controllers, path in (e for e in entries if len(e) == 3):
        if controllers == "":                       # v2: "0::/path"
            root = cgroups if os.path.exists(os.path.join(cgroups, "cgroup.controllers")) \
                else os.path.join(cgroups, "unified")
            limit_file, usage_file, inactive = "memory.max", "memory.current", "inactive_file"
        elif "memory" in controllers.split(","):    # v1: "4:memory:/path"
            root = os.path.join(cgroups, "memory")
            limit_file, usage_file, inactive = ("memory.limit_in_bytes", "memory.usage_in_bytes",
                                                "total_inactive_file")
        else:
            continue
        for folder in _up_from(root, path):
            limit = _number(os.path.join(folder, limit_file))
            if limit is None or limit >= UNLIMITED_V1:
                continue
            used = _number(os.path.join(folder, usage_file)) or 0
            reclaimable = _stat(os.path.join(folder, "memory.stat"), inactive)
            found.append((f"the memory cgroup's {limit_file}",
                          max(0, limit - used + reclaimable), limit))
    return min(found, key=lambda f: f[1]) if found else None


def _up_from(root, path):
    """The cgroup folders from the process's own up to the root (those that
    this file system shows: inside a container the root may be its own)."""
    parts = [p for p in path.split("/") if p]
    for depth in range(len(parts), -1, -1):
        folder = os.path.join(root, *parts[:depth])
        if os.path.isdir(folder):
            yield folder


def _number(path):
    try:
        with open(path) as f:
            text = f.read().strip()
        return None if text == "max" else int(text)
    except (OSError, ValueError):
        return None


def _stat(path, key):
    try:
        with open(path) as lines:
            for line in lines:
                name, _, value = line.partition(" ")
                if name == key:
                    return int(value)
    except (OSError, ValueError):
        pass
    return 0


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
