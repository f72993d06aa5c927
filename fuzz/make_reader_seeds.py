#!/usr/bin/python3
"""Writes the seed corpora of the readers' fuzzers (fuzz/readers/) into
fuzz/corpus/{fileset,bed_file,region_columns,vcf}/: every fileset, BED file
and VCF of the shared table of cases (tests/data/cases/), in the input
layouts the fuzzers' comments describe, and a few inputs of their own for the
settings the table does not reach (selections, threads, stops, forms,
options, column kinds).

    fuzz/make_reader_seeds.py
"""
import hashlib
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "..", "tests", "data", "cases")
VCF_HEADER = ("##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT")


def unescape(field):
    """The escapes of tests/data/cases/README.md, to bytes."""
    out, k = bytearray(), 0
    while k < len(field):
        c = field[k]
        if c != "\\" or k + 1 == len(field):
            out += c.encode()
            k += 1
            continue
        d = field[k + 1]
        if d == "x" and k + 3 < len(field) + 1:
            out.append(int(field[k + 2:k + 4], 16))
            k += 4
            continue
        out += {"s": b" ", "t": b"\t", "r": b"\r", "n": b"\n", "\\": b"\\"}.get(d, ("\\" + d).encode())
        k += 2
    return bytes(out)


def cases(name, operation):
    with open(os.path.join(CASES, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(operation + " "):
                yield line[len(operation) + 1:].split(" => ")[0].split(" | ")


def write(corpus, seeds):
    out = os.path.join(HERE, "corpus", corpus)
    os.makedirs(out, exist_ok=True)
    for data in seeds:
        with open(os.path.join(out, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
            f.write(data)
    print(f"wrote {len(seeds)} seeds to {out}")


def fileset(fam, bim, bed=b"", flags=0, choice=0, stop=0):
    return bytes([flags, choice, stop]) + bytes(5) + fam + b"\0\0" + bim + b"\0\0" + bed


def fileset_seeds():
    seeds = []
    for fam, bim, bed in cases("filesets.txt", "fileset"):
        if "absent" in (fam, bim, bed):
            continue
        raw = bed.startswith("hex:")
        seeds.append(fileset(unescape(fam), unescape(bim), bytes.fromhex(bed[4:]) if raw else b"", 1 if raw else 0))
    # 9 individuals x 7 markers with missing calls: selections, the minor
    # allele, threads, a stop at the first and the second poll, R's dialect.
    fam = b"".join(b"f%d i%d 0 0 %d %s\n" % (i, i, i % 3, b"NA" if i % 4 == 0 else b"1.5") for i in range(9))
    bim = b"".join(b"%s m%d %s %d A C\n" % (b"chr1" if k % 2 else b"1", k, b"0.5", 100 * k) for k in range(7))
    calls = bytes([0x1b, 0x55, 0xe4, 0x00, 0xff, 0x9c, 0x41])
    for flags, choice, stop in [(0, 0, 0), (2, 3, 0), (4 | 8, 5, 0), (2 | 4 | 8 | 0x30, 9, 0), (0x40 | 0x10, 0, 1),
                                (0x40 | 0x30 | 8, 2, 2), (0x80 | 2, 1, 0)]:
        seeds.append(fileset(fam, bim, calls, flags, choice, stop))
    # Long fields, CR LF, blank lines, numbers at their bounds.
    seeds.append(fileset(b"f i 0 0 -2147483647 -9\r\n\n\tf2 i2 0 0 +2147483647 1e308\r\n",
                         b"1 m1 1e-320 2147483647 A C\r\nMT m2 -0 0 " + b"T" * 200 + b" C\n", b"\x1b"))
    return seeds


def bed_seeds():
    seeds = []
    for (content,) in cases("bed_files.txt", "bed"):
        text = unescape(content)
        seeds += [bytes([how, 128]) + text for how in (0, 1, 2, 3, 1 | 4, 2 | 4, 3 | 4)]
    # Damaged streams: cut short, a byte flipped, a stream followed by junk.
    import bz2, gzip, lzma
    text = b"1\t99\t200\tgeneA\nchr2\t0\t500\n"
    for packed in (gzip.compress(text), bz2.compress(text), lzma.compress(text)):
        seeds.append(bytes([8, 0]) + packed[:len(packed) // 2])
        flipped = bytearray(packed)
        flipped[len(flipped) // 2] ^= 0x40
        seeds.append(bytes([8, 0]) + bytes(flipped))
        seeds.append(bytes([8, 0]) + packed + b"junk")
    return seeds


def column_seeds():
    # byte 0: kinds (chromosome, start, end: 0 int64, 1 double, 2 text), name
    # column, R; byte 1: rows, masks, pointers, lengths; then a byte per cell
    # (below 64 a usual value, else raw bytes follow).
    def table(kinds, shape, cells):
        return bytes([kinds, shape]) + bytes(cells)
    return [
        table(0x00 | (0 << 2) | (0 << 4), 3, [0, 6, 9, 5, 1, 2, 11, 0, 11]),
        table(0x02 | (2 << 2) | (2 << 4) | 0x40, 4, [0, 0, 14, 1, 4, 15, 13, 8, 14, 0, 5, 0, 1, 1]),
        table(0x01 | (1 << 2) | (1 << 4), 3, [0, 4, 8, 1, 41, 8, 2, 32, 8]),
        table(0x02 | (2 << 2) | (0 << 4) | 0x80 | 0x40, 0x10 | 3, [0, 10, 15, 0x80, 1, 1, 4, 0, 14, 0x80 | 2, 5]),
        table(0x02 | (2 << 2) | (2 << 4), 0x20 | 2, [2, 10, 10, 12, 2, 3]),
        table(0x02, 0x40 | 2, [0, 1, 2, 0, 1, 2, 3]),
        table(0x00, 0, []),
        table(0x02 | (2 << 2) | (2 << 4) | 0x40, 1, [64, 3]) + b"\xff\xfe\x00" + bytes([11, 10, 17]),
    ]


def vcf_seeds():
    seeds = []
    options = {"haploid": {"homozygous": 0, "missing": 1, "error": 2}, "multiallelic": {"error": 0, "skip": 1},
               "without_gt": {"missing": 0, "error": 1}, "missing_ids": {"made_up": 0, "kept": 1}}
    shift = {"haploid": 2, "multiallelic": 4, "without_gt": 5, "missing_ids": 6}
    how = 0
    with open(os.path.join(CASES, "vcf_files.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("@options"):
                how = 0
                for setting in line.split()[1:]:
                    name, value = setting.split("=")
                    how |= options[name][value] << shift[name]
            if not line.startswith("vcf "):
                continue
            content = line[4:].split(" => ")[0].split(" | ")[1]
            text = unescape(content.replace("HEADER", VCF_HEADER.replace("\t", "\\t").replace("\n", "\\n")))
            for form in (0, 1, 2, 3):
                seeds.append(bytes([how | form, len(seeds) % 7]) + text)
    # The standard header given by the fuzzer (bit 7): records and odd forms.
    records = ("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n"
               "1\t5\t.\tA\tG\t.\t.\t.\tGT:DP\t0/1:3\t1|1:.\t./.:4\n"
               "1\t6\trs6\tA\tG,T\t.\t.\t.\tGT\t0/2\t1/1\t0/0\n"
               "2\t7\t.\tC\t.\t.\t.\t.\tDP\t1\t2\t3\n"
               "2\t8\trs8\tT\tA\t.\t.\t.\tDP:GT\t1:0/1\t2:1\t3:.\n")
    for how in (0x80, 0x81 | 0x10, 0x82 | 0x04, 0x83 | 0x40, 0x80 | 0x20 | 0x10):
        seeds.append(bytes([how, 3]) + records.encode())
    return seeds


def main():
    write("fileset", fileset_seeds())
    write("bed_file", bed_seeds())
    write("region_columns", column_seeds())
    write("vcf", vcf_seeds())


if __name__ == "__main__":
    main()
