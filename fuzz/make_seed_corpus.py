#!/usr/bin/python3
"""Writes the fuzzer's seed corpus (fuzz/corpus/kernels/) in the input layout
of kernel_input.h: worked examples, edge counts, range ends, wrapping
products, unusual weights and flags, and short headers that let the decoder's
generator fill shapes the fast paths take.

    fuzz/make_seed_corpus.py
"""
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "kernels")
ODD_COUNTS = [0, 1, -1, -2, -3, -64, -1000, -2**31, -2**31 + 1, -65536, 2, 3, 31, 63, 64, 65]
ALLELES, ZERO_TO_THREE, SMALL_SIGNED, BYTES, RAW, EXTREMES, RARE, MIXED = range(8)
W_SMALL, W_FRACTION, W_RAW, W_SIGNED, W_POWERS, W_POSITIVE, W_UNUSUAL, W_MIXED = range(8)
REPEAT_ROW, MIRROR_ROW = 8, 16


def count_n(n):
    return bytes([n]) if 0 <= n <= 64 else bytes([0xF0 | ODD_COUNTS.index(n)])


def count_m(m):
    v = m if 0 <= m <= 1024 else 0xF000 | ODD_COUNTS.index(m)
    return struct.pack("<H", v)


def flag_bytes(flag):
    if flag == 1:
        return b"\x00"
    if flag == 0:
        return b"\x80"
    return b"\xc0" + struct.pack("<i", flag)


def call(n, m, flag=0, codes=None, weights=None, code_mode=RAW, weight_mode=W_RAW):
    """Header, then the codes (raw int32) and weights (raw doubles) if given;
    without them the decoder's generator supplies the rest."""
    out = count_n(n) + count_m(m) + bytes([code_mode]) + flag_bytes(flag) + bytes([weight_mode])
    if codes is not None:
        out += b"".join(struct.pack("<i", c) for c in codes)
    if weights is not None:
        out += b"".join(struct.pack("<d", w) for w in weights)
    return out


def long_rows(n, m, flag=0, code_mode=ALLELES, weight_mode=W_POSITIVE):
    """N of 2 or 3, M up to 70000; the generator fills the rest."""
    v = m - 1
    return bytes([0xC0 | (n - 2), v & 0xFF, (v >> 8) & 0xFF, v >> 16, code_mode]) + flag_bytes(flag) + bytes([weight_mode])


def many_individuals(n, m, flag=0, code_mode=ALLELES, weight_mode=W_POSITIVE):
    """N from 65 to 400, M from 1 to 16."""
    return bytes([0xD0]) + struct.pack("<H", n - 65) + bytes([m - 1, code_mode]) + flag_bytes(flag) + bytes([weight_mode])


# The bounds of the structured inputs, in the order of kBounds (kernel_input.cpp).
BOUNDS = ["ibs-16-bit-sums", "ibs-one-chunk", "ibs-chunk",
          "interaction-one-chunk", "interaction-packed-sums",
          "weighted-chunk", "weighted-one-chunk"]


def structured(bound, offset, rows=0, twist=0):
    """A bound, M = bound + offset (-2..2), the rows worst for it, a twist."""
    return bytes([0xE0, BOUNDS.index(bound), offset + 2, rows, twist])


INT_MIN, INT_MAX = -2**31, 2**31 - 1
INF, NAN = float("inf"), float("nan")

SEEDS = {
    "ibs-worked-example": call(3, 3, 0, [0, 1, 2, 0, 2, 2, 2, 1, 0], [1, 1, 1]),
    "weighted-derived-worked-example": call(3, 4, 0, [0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1],
                                            [0, 0, 0, 0]),
    "weighted-supplied-worked-example": call(3, 4, 1, [0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1],
                                             [1, 2, 3, 4]),
    "interaction-worked-example": call(3, 3, 0, [0, 1, 2, 1, 1, 2, 2, 0, 1], [1, 1, 1]),
    "no-individuals": call(0, 5, 0),
    "negative-individuals": call(-1, 5, 0),
    "most-negative-individuals": call(INT_MIN, INT_MIN, 7),
    "no-markers": call(4, 0, 1),
    "negative-markers": call(4, -1, 0),
    "one-individual": call(1, 3, 0, [2, 1, 2], [1, 1, 1]),
    "range-ends": call(2, 2, 0, [INT_MAX, INT_MIN, -2, 0], [1, 1]),
    "wrapping-product": call(1, 2, 0, [1, 46341], [1, 1]),
    "negative-codes": call(2, 2, 0, [-1, 2, 1, -1], [1, 1]),
    "zero-column-sum": call(3, 3, 0, [0, 1, 0, 0, 2, 0, 0, 1, 0], [1, 1, 1]),
    "negative-column-sum": call(3, 2, 0, [-1, 1, -1, 1, 0, 1], [1, 1]),
    "weights-summing-to-zero": call(3, 3, 1, [0, 1, 2, 2, 1, 0, 1, 1, 1], [1, -1, 0]),
    "nonfinite-weights": call(3, 4, 1, [0, 1, 2, 1, 1, 1, 0, 2, 2, 0, 1, 1], [INF, -INF, NAN, 0.0]),
    "flag-two": call(3, 3, 2, [0, 1, 2, 0, 2, 2, 2, 1, 0], [9, 9, 9]),
    "flag-minus-one": call(3, 3, -1, [0, 1, 2, 0, 2, 2, 2, 1, 0], [9, 9, 9]),
    "flag-256": call(3, 3, 256, [0, 1, 2, 0, 2, 2, 2, 1, 0], [9, 9, 9]),
    # Generated fills at shapes the fast paths take.
    "alleles-64x512": call(64, 512, 1, code_mode=ALLELES, weight_mode=W_POSITIVE),
    "alleles-derived-40x1024": call(40, 1024, 0, code_mode=ALLELES),
    "equal-rows-33x700": call(33, 700, 1, code_mode=ALLELES | REPEAT_ROW, weight_mode=W_SMALL),
    "mirrored-rows-17x1000": call(17, 1000, 0, code_mode=ALLELES | MIRROR_ROW),
    "rare-variants-48x900": call(48, 900, 0, code_mode=RARE),
    "small-signed-37x600": call(37, 600, 1, code_mode=SMALL_SIGNED, weight_mode=W_SIGNED),
    "zero-to-three-29x800": call(29, 800, 0, code_mode=ZERO_TO_THREE),
    "bytes-20x300": call(20, 300, 1, code_mode=BYTES, weight_mode=W_FRACTION),
    "extremes-25x260": call(25, 260, 1, code_mode=EXTREMES, weight_mode=W_POWERS),
    "raw-codes-12x100": call(12, 100, 0, code_mode=RAW),
    "mixed-50x513": call(50, 513, 1, code_mode=MIXED, weight_mode=W_MIXED),
    "unusual-weights-31x257": call(31, 257, 1, code_mode=ALLELES, weight_mode=W_UNUSUAL),
    # Long rows and many individuals: chunked and multi-tile paths, streamed stores.
    "long-rows-2x70000": long_rows(2, 70000),
    "long-rows-3x33000-small-signed": long_rows(3, 33000, 1, SMALL_SIGNED, W_SIGNED),
    "long-rows-3x40000-rare": long_rows(3, 40000, 0, RARE),
    "many-individuals-400x16": many_individuals(400, 16),
    "many-individuals-300x5-extremes": many_individuals(300, 5, 1, EXTREMES, W_UNUSUAL),
    # Structured inputs at the bounds, each within 2 of it.
    "bound-ibs-16-bit-sums-plus-1": structured("ibs-16-bit-sums", 1),
    "bound-ibs-chunk-minus-1": structured("ibs-chunk", -1, 1),
    "bound-ibs-one-chunk-plus-2": structured("ibs-one-chunk", 2),
    "bound-interaction-packed-sums-plus-2": structured("interaction-packed-sums", 2),
    "bound-interaction-packed-sums-minus-2-ends": structured("interaction-packed-sums", -2, 0, 1),
    "bound-weighted-chunk-plus-1": structured("weighted-chunk", 1, 0, 2),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print(f"wrote {len(SEEDS)} seeds to {OUT}")


if __name__ == "__main__":
    main()
