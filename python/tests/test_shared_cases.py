"""Every case of the shared table (tests/data/cases/*.txt, format in its
README.md) through the package's own functions: the same cases the data
layer's C++ test and the R package's tests run, so that all hold one rule.
Each case goes in as a Python user gives it (a DataFrame of regions, a BED
file, a float matrix with NaN, a fileset's files) and comes out in the
package's types and exceptions."""
import bz2
import gzip
import lzma
import re
import shutil
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import talvo
from talvo import _genotypes, _region_table
from talvo.kernels import Request

CASES = Path(__file__).resolve().parents[2] / "tests" / "data" / "cases"
ERRORS = {"NOT_FOUND": FileNotFoundError, "IO": OSError, "FORMAT": talvo.FormatError,
          "VALUE": ValueError, "KEY": KeyError, "INDEX": IndexError, "TYPE": TypeError}
ESCAPES = {"s": b" ", "t": b"\t", "r": b"\r", "n": b"\n", "\\": b"\\"}


def unescape(field):
    """A field's bytes: \\s \\t \\r \\n \\\\ and \\xHH stand for their bytes."""
    out, k = bytearray(), 0
    raw = field.encode("utf-8")
    while k < len(raw):
        c = raw[k:k + 1]
        if c == b"\\" and k + 1 < len(raw):
            e = chr(raw[k + 1])
            if e in ESCAPES:
                out += ESCAPES[e]
                k += 2
                continue
            if e == "x" and k + 3 < len(raw) + 1:
                out.append(int(raw[k + 2:k + 4], 16))
                k += 4
                continue
        out += c
        k += 1
    return bytes(out)


def text(field):
    return unescape(field).decode("utf-8", "surrogateescape")


def read_cases(name):
    """(line number, operation, input fields as written, outcome, directives)."""
    cases, directives = [], {}
    for number, line in enumerate((CASES / name).read_text(encoding="utf-8").splitlines(), 1):
        if not line or line.startswith("#"):
            continue
        if line.startswith("@"):
            key, _, value = line[1:].partition(" ")
            directives[key] = value
            continue
        head, _, outcome = line.partition(" => ")
        operation, _, inputs = head.partition(" ")
        cases.append(pytest.param(operation, inputs.split(" | "), outcome, dict(directives),
                                  id=f"{name}:{number}"))
    assert cases, f"{name} holds no cases"
    return cases


def python_words(part, prefix=""):
    """An outcome's message part as Python says it: {py:A|r:B} is A."""
    part = re.sub(r"\{py:(.*?)\|r:.*?\}", lambda m: m.group(1), part)
    return text(part.replace("PREFIX", prefix))


def outcome_of(outcome, call, prefix=""):
    """call()'s result, or None when the outcome is an error that call()
    raised as written (its class, its message holding the part)."""
    if not outcome.startswith("error "):
        return call()
    kind, _, part = outcome[len("error "):].partition(": ")
    with pytest.raises(Exception) as caught:
        call()
    error = caught.value
    wanted = ERRORS[kind]
    assert isinstance(error, wanted) and not (wanted is OSError and type(error) is not OSError), \
        f"{type(error).__name__}: {error}"
    message = error.args[0] if error.args else ""
    assert python_words(part, prefix) in message
    return None


def fileset(directory, fam, bim, bed):
    """The three files of a fileset from a case's fields; their prefix."""
    prefix = directory / "set"
    for extension, content in ((".fam", fam), (".bim", bim)):
        if content != "absent":
            (directory / ("set" + extension)).write_bytes(unescape(content))
    if bed == "auto":
        lines = [sum(1 for line in unescape(t).split(b"\n") if line.strip(b" \t\r"))
                 for t in (fam, bim)]
        (directory / "set.bed").write_bytes(b"\x6c\x1b\x01" + bytes(lines[1] * ((lines[0] + 3) // 4)))
    elif bed != "absent":
        (directory / "set.bed").write_bytes(bytes.fromhex(bed[len("hex:"):]))
    return str(prefix)


def markers_fileset(directory, markers):
    """One individual and the markers of @markers (chromosome:position)."""
    bim = "".join(f"{m.rsplit(':', 1)[0]} m{k} 0 {m.rsplit(':', 1)[1]} A C\n"
                  for k, m in enumerate(markers.split()))
    return talvo.read_plink(fileset(directory, "f i 0 0 1 1\\n", bim.replace("\n", "\\n"), "auto"))


def regions_text(resolved, with_name=True):
    rows = []
    for (_, row), index in zip(resolved.table.iterrows(), resolved.indices):
        markers = ",".join(map(str, index)) if len(index) else "-"
        rows.append(f"{row.chromosome}:{row.start}-{row.end}" + (f" {row['name']}" if with_name else "")
                    + f" {markers}")
    return " ; ".join(rows)


def typed(value):
    """A typed cell: i:100 an int, d:1.5 a float, s:100 text, NA missing."""
    if value == "NA":
        return None
    kind, _, cell = value.partition(":")
    return {"i": int, "d": float, "s": text}[kind](cell)


def codes_matrix(field):
    """A codes matrix "0 1 ; NA 2" as floats, NaN where a call is missing."""
    return np.array([[np.nan if v == "NA" else float(v) for v in row.split()]
                     for row in field.split(" ; ")])


@pytest.mark.parametrize("operation, inputs, outcome, directives",
                         read_cases("chromosome_keys.txt"))
def test_chromosome_keys(operation, inputs, outcome, directives):
    assert _region_table.chromosome_key(text(inputs[0])) == text(outcome)


@pytest.mark.parametrize("operation, inputs, outcome, directives", read_cases("regions.txt"))
def test_region_tables(tmp_path, operation, inputs, outcome, directives):
    source = markers_fileset(tmp_path, directives["markers"])
    chromosome, start, end, name = inputs
    table = pd.DataFrame({"chromosome": [typed(chromosome)], "start": [typed(start)],
                          "end": [typed(end)]}, dtype=object)
    for column in ("chromosome", "start", "end"):     # the column types a user's table has
        table[column] = table[column].infer_objects()
    if name != "-":
        table["name"] = [typed(name)]
    resolved = outcome_of(outcome, lambda: _region_table.from_table(source, table))
    if resolved is not None:
        want = outcome.split(" | ")
        index = resolved.indices[0]
        assert (" ".join(map(str, index)) if len(index) else "-") == want[0]
        assert resolved.table["name"][0] == text(want[1])
        assert (want[2] in resolved.reasons[0]) if len(want) > 2 else resolved.reasons[0] is None


COMPRESSORS = {"plain": lambda b: b, "gzip": gzip.compress, "bzip2": bz2.compress,
               "xz": lzma.compress}


@pytest.mark.parametrize("operation, inputs, outcome, directives", read_cases("bed_files.txt"))
def test_bed_files(tmp_path, operation, inputs, outcome, directives):
    source = markers_fileset(tmp_path, directives["markers"])
    for how in directives.get("compressions", "plain").split():
        path = tmp_path / f"regions-{how}.bed"
        path.write_bytes(COMPRESSORS[how](unescape(inputs[0])))
        resolved = outcome_of(outcome, lambda: _region_table.resolve(source, path, None, None,
                                                                     "markers"))
        if resolved is not None:
            assert regions_text(resolved) == text(outcome), how


@pytest.mark.parametrize("operation, inputs, outcome, directives", read_cases("windows.txt"))
def test_windows(tmp_path, operation, inputs, outcome, directives):
    source = markers_fileset(tmp_path, directives["markers"])
    unit, window, step = inputs[0].split()
    number = lambda v: float(v) if "." in v else int(v)     # noqa: E731
    resolved = outcome_of(outcome, lambda: _region_table.resolve(
        source, None, number(window), None if step == "-" else number(step), unit))
    if resolved is not None:
        assert regions_text(resolved, with_name=False) == outcome
        assert all(row["name"] == f"{row.chromosome}:{row.start}-{row.end}"
                   for _, row in resolved.table.iterrows())


@pytest.mark.parametrize("operation, inputs, outcome, directives",
                         read_cases("missing_calls.txt"))
def test_missing_calls(operation, inputs, outcome, directives):
    G = codes_matrix(inputs[0])
    policy = "error" if operation == "codes" else operation
    request = Request("ibs", policy)
    settled = outcome_of(outcome, lambda: request.settle(_genotypes.read(G)))
    if settled is not None:
        codes, report = settled
        codes_text = " ; ".join(" ".join(map(str, row)) for row in codes.tolist())
        assert f"{codes_text} | used {' '.join(map(str, report.used))}" == outcome
        # and the kernel of those codes is the one the package computes
        with np.testing.suppress_warnings() as quiet:
            quiet.filter(talvo.MissingCallsWarning)
            assert talvo.ibs_kernel(G, missing=policy).tobytes() == \
                talvo.ibs_kernel(codes).tobytes()
    else:
        outcome_of(outcome, lambda: talvo.ibs_kernel(G, missing=policy))


@pytest.mark.parametrize("operation, inputs, outcome, directives", read_cases("weights.txt"))
def test_weights(operation, inputs, outcome, directives):
    G = codes_matrix(inputs[0]).astype(np.int64)
    if operation == "supplied":
        weights = [float(w) for w in inputs[1].split()]
        request = Request("weighted_ibs", codes="any", weights=weights)
    else:
        request = Request("weighted_ibs", codes="any", underivable=inputs[1])
    done = outcome_of(outcome, lambda: request.compute(G))
    if done is not None:
        used = " ".join(map(str, done.report.used))
        assert ("ok" if operation == "supplied" else f"used {used}") == outcome


@pytest.mark.parametrize("operation, inputs, outcome, directives", read_cases("filesets.txt"))
def test_filesets(tmp_path, operation, inputs, outcome, directives):
    prefix = fileset(tmp_path, *inputs)
    opened = outcome_of(outcome, lambda: talvo.read_plink(prefix), prefix)
    if opened is not None:
        assert f"ok {len(opened.individuals)} {len(opened.markers)}" == outcome
    elif " FORMAT: " in outcome:
        with pytest.raises(talvo.PlinkFormatError):
            talvo.read_plink(prefix)


# VCF and BCF files (vcf_files.txt): each case in every form it names.
VCF_HEADER = ("##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
              '##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n'
              '##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n'
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT")


def vcf_cases():
    cases, options = [], {}
    for number, line in enumerate((CASES / "vcf_files.txt").read_text().splitlines(), 1):
        if line.startswith("@options"):
            options = dict(word.split("=") for word in line.split()[1:])
        elif line.startswith("vcf "):
            head, _, outcome = line[4:].partition(" => ")
            forms, _, content = head.partition(" | ")
            for form in forms.split(","):
                cases.append(pytest.param(form, content, outcome, dict(options),
                                          id=f"vcf_files.txt:{number}:{form}"))
    return cases


def write_vcf(path, plain, form):
    import subprocess
    if form == "vcf":
        path.write_bytes(plain)
    elif form == "gzip":
        path.write_bytes(gzip.compress(plain))
    elif form == "bgzip":
        path.write_bytes(subprocess.run(["bgzip", "-c"], input=plain, capture_output=True,
                                        check=True).stdout)
    else:
        subprocess.run(["bcftools", "view", "--no-version", "-Ob", "-o", str(path)], input=plain,
                       capture_output=True, check=True)


@pytest.mark.skipif(not all(shutil.which(t) for t in ("bgzip", "bcftools")),
                    reason="needs bgzip and bcftools (Debian tabix, bcftools)")
@pytest.mark.skipif(not hasattr(talvo._native.library(), "talvo_open_vcf"),
                    reason="the data layer was built without its VCF reader")
@pytest.mark.parametrize("form, content, outcome, options", vcf_cases())
def test_vcf_files(tmp_path, form, content, outcome, options):
    text = unescape(content)        # bytes: a case may hold bytes that are not text
    if text.startswith(b"HEADER"):
        text = VCF_HEADER.encode() + text[len("HEADER"):]
    path = tmp_path / ("case.bcf" if form == "bcf" else "case.vcf" + (".gz" if "gz" in form else ""))
    write_vcf(path, text, form)
    part = re.sub(r"\{vcf:(.*?)\|bcf:(.*?)\}", lambda m: m.group(2 if form == "bcf" else 1),
                  outcome).replace("FILE", f"'{path}'")
    opened = outcome_of(part, lambda: talvo.read_vcf(path, **options))
    if opened is not None:
        counts, _, codes = outcome.partition(" | ")
        assert counts == f"ok {len(opened.individuals)} {len(opened.markers)}"
        G = talvo.genotypes(opened).T
        shown = " ; ".join(" ".join("NA" if gone else str(v) for v, gone in zip(row, miss))
                           for row, miss in zip(G.data.tolist(), G.mask.tolist()))
        assert shown == codes
