"""Writes a synthetic PLINK 1 binary fileset (.bed/.bim/.fam) for the scan
benchmark: N individuals by M markers on one chromosome, 1 kb apart, each
marker with its own allele frequency (uniform on 0.05..0.5), genotypes in
Hardy-Weinberg proportions and a share of missing calls. Written straight
as bytes; no reader or PLINK involved.

    /usr/bin/python3 bench/scan/make_fileset.py PREFIX [--individuals 5000]
        [--markers 100000] [--missing 0.002] [--seed 1]
"""
import argparse
import os

import numpy as np

CHUNK = 5000    # markers generated and written at a time


def bed_bytes(codes, missing):
    """SNP-major .bed bytes of codes (N, markers): per marker ceil(N/4)
    bytes, two bits per individual, low bits first. A1 copies 2 -> 00,
    1 -> 10, 0 -> 11, missing -> 01."""
    n, m = codes.shape
    bits = np.choose(codes, [3, 2, 0]).astype(np.uint8)
    bits[missing] = 1
    padded = np.zeros((-(-n // 4) * 4, m), dtype=np.uint8)
    padded[:n] = bits
    quads = padded.reshape(-1, 4, m)
    packed = quads[:, 0] | (quads[:, 1] << 2) | (quads[:, 2] << 4) | (quads[:, 3] << 6)
    return np.ascontiguousarray(packed.T).tobytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("prefix")
    parser.add_argument("--individuals", type=int, default=5000)
    parser.add_argument("--markers", type=int, default=100_000)
    parser.add_argument("--missing", type=float, default=0.002)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = np.random.default_rng(args.seed)
    os.makedirs(os.path.dirname(os.path.abspath(args.prefix)), exist_ok=True)
    n, m = args.individuals, args.markers
    with open(args.prefix + ".fam", "w") as fam:
        for i in range(n):
            fam.write(f"POP{i % 2}\tI{i}\t0\t0\t0\t-9\n")
    with open(args.prefix + ".bim", "w") as bim:
        for k in range(m):
            bim.write(f"1\tsnp{k}\t0\t{1000 * (k + 1)}\tA\tG\n")
    with open(args.prefix + ".bed", "wb") as bed:
        bed.write(bytes([0x6C, 0x1B, 0x01]))
        for first in range(0, m, CHUNK):
            width = min(CHUNK, m - first)
            frequency = rng.uniform(0.05, 0.5, size=width)
            codes = rng.binomial(2, frequency, size=(n, width))
            bed.write(bed_bytes(codes, rng.random((n, width)) < args.missing))
    print(f"{args.prefix}: {n} individuals x {m} markers")


if __name__ == "__main__":
    main()
