#!/usr/bin/python3
"""talvo against independent tools on real genotypes (HapMap CEU + YRI,
chromosome 22, PLINK 1 binary files):

- Kernel_IBS against PLINK 1.9's IBS similarity matrix
  (--distance square ibs bin): within 1 ulp everywhere. PLINK forms the
  value in its own order of operations; talvo's is the exactly rounded
  quotient, so the two may differ in the last bit.
- Kernel_2wayIX against numpy's closed form 1 + S + (S^2 - Q) / 2, with
  S = Z Z^T and Q = (Z*Z)(Z*Z)^T in exact int64 arithmetic: equal bit for bit
  (every value is an integer far below 2^53).

Missing calls: markers with any missing call are dropped on both sides
(talvo's input here, PLINK by --geno 0), so both see the same complete
genotypes; the test checks that PLINK kept the same markers.

    agreement_test.py LIBRARY DATA_PREFIX PLINK WORK_DIR

Exit status 77 (skipped) when numpy or plink1.9 is missing.
"""
import ctypes
import os
import re
import subprocess
import sys

SKIP = 77


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(SKIP)


try:
    import numpy as np
except ImportError:
    skip("numpy is missing (apt-get install -y python3-numpy)")


def read_plink(prefix):
    """(codes, missing): (N, M) int32 counts of allele 1 and a mask of missing
    calls, decoded from the SNP-major .bed."""
    with open(prefix + ".fam") as f:
        n = sum(1 for line in f if line.strip())
    with open(prefix + ".bim") as f:
        m = sum(1 for line in f if line.strip())
    raw = np.fromfile(prefix + ".bed", dtype=np.uint8)
    if raw[:3].tolist() != [0x6C, 0x1B, 0x01]:
        sys.exit("not a SNP-major PLINK 1 .bed file")
    per_snp = (n + 3) // 4
    body = raw[3:].reshape(m, per_snp)
    # Two bits per individual, low bits first.
    pairs = np.stack([(body >> shift) & 3 for shift in (0, 2, 4, 6)], axis=2).reshape(m, -1)[:, :n]
    # 00 homozygous allele 1, 10 heterozygous, 11 homozygous allele 2, 01 missing.
    counts = np.choose(pairs, [2, 0, 1, 0]).astype(np.int32)
    return np.ascontiguousarray(counts.T), np.ascontiguousarray((pairs == 1).T)


def load(library):
    lib = ctypes.CDLL(library)
    i32p = np.ctypeslib.ndpointer(dtype=np.int32, flags="C_CONTIGUOUS")
    f64p = np.ctypeslib.ndpointer(dtype=np.float64, flags="C_CONTIGUOUS")
    cell = ctypes.POINTER(ctypes.c_int32)
    for name in ("Kernel_IBS", "Kernel_2wayIX"):
        getattr(lib, name).argtypes = [i32p, cell, cell, f64p]
        getattr(lib, name).restype = None
    return lib


def call(fn, z):
    n, m = z.shape
    k = np.full((n, n), np.nan)
    fn(z, ctypes.byref(ctypes.c_int32(n)), ctypes.byref(ctypes.c_int32(m)), k)
    return k


def plink_ibs(plink, prefix, work):
    out = os.path.join(work, "plink")
    cmd = [plink, "--bfile", prefix, "--geno", "0", "--distance", "square", "ibs", "bin",
           "--threads", "1", "--memory", "512", "--out", out]
    run = subprocess.run(cmd, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"plink1.9 failed:\n{run.stdout}{run.stderr}")
    kept = re.search(r"(\d+) variants and (\d+) people pass filters", run.stdout)
    matrix = np.fromfile(out + ".mibs.bin", dtype=np.float64)
    n = int(kept.group(2))
    return matrix.reshape(n, n), int(kept.group(1))


def ulps(a, b):
    """Distance in units in the last place between doubles of one sign."""
    ia = a.view(np.int64)
    ib = b.view(np.int64)
    return np.abs(ia - ib)


def main(argv):
    if len(argv) != 5:
        sys.exit(__doc__)
    library, prefix, plink, work = argv[1:]
    if not plink or not os.path.exists(plink):
        skip("plink1.9 is missing (apt-get install -y plink1.9)")
    os.makedirs(work, exist_ok=True)
    lib = load(library)

    codes, missing = read_plink(prefix)
    complete = ~missing.any(axis=0)
    z = np.ascontiguousarray(codes[:, complete])
    n, m = z.shape
    print(f"{n} individuals, {m} of {codes.shape[1]} markers without a missing call")
    failures = []

    theirs, plink_markers = plink_ibs(plink, prefix, work)
    if plink_markers != m:
        failures.append(f"PLINK kept {plink_markers} markers, this test {m}")
    ours = call(lib.Kernel_IBS, z)
    distance = ulps(ours, theirs)
    print(f"IBS vs PLINK 1.9: largest difference {distance.max()} ulp, "
          f"{np.count_nonzero(distance)} of {distance.size} elements differ in the last bit")
    if distance.max() > 1:
        i, j = np.unravel_index(np.argmax(distance), distance.shape)
        failures.append(f"IBS ({i}, {j}): talvo {ours[i, j]!r}, PLINK {theirs[i, j]!r}")
    # The exactly rounded value, as a cross-check of which side is exact.
    z64 = z.astype(np.int64)
    terms = np.stack([(2 - np.abs(row - z64)).sum(axis=1) for row in z64])
    exact = (terms.astype(np.float64) * 0.5) / m
    np.fill_diagonal(exact, 1.0)
    if ours.tobytes() != exact.tobytes():
        failures.append("IBS differs from the exactly rounded (sum of terms / 2) / M")

    s = z64 @ z64.T
    q = (z64 * z64) @ (z64 * z64).T
    closed = 1 + s + (s * s - q) // 2
    if np.abs(closed).max() >= 2**53:
        failures.append("closed form beyond exact doubles; the comparison would be meaningless")
    ours = call(lib.Kernel_2wayIX, z)
    if ours.tobytes() != closed.astype(np.float64).tobytes():
        bad = np.argwhere(ours != closed)
        i, j = bad[0]
        failures.append(f"2wayIX ({i}, {j}): talvo {ours[i, j]!r}, numpy {closed[i, j]} "
                        f"({len(bad)} elements differ)")
    else:
        print(f"2wayIX vs numpy 1 + S + (S^2 - Q)/2: equal bit for bit (largest {closed.max()})")

    for f in failures:
        print("FAILED:", f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
