#!/usr/bin/python3
"""Checks of the built talvo.so itself, read with binutils.

    check_library_file.py CHECK LIBRARY BASELINE [ABI_FILE]

CHECK is one of the names in CHECKS below. LIBRARY is the built talvo.so;
BASELINE is a trivial library compiled and linked with exactly the same flags,
so that whatever the toolchain's own start-up files put into every shared
object (crtbeginS.o's constructor slots, __dso_handle, weak imports such as
__cxa_finalize) is told apart from what talvo adds. ABI_FILE is the committed
abidw baseline (check "abi" only).

Exit status: 0 passed, 1 failed (with the reason on stderr), 77 not
applicable on this machine (ctest reports it as skipped).
"""
import os
import re
import subprocess
import sys
import tempfile

EXPORTS = {"Kernel_IBS", "Kernel_IBS_Weight", "Kernel_2wayIX"}
# The one routine of the run-time the kernels call: the C library's square
# root, whose out-of-line call is the errno path for negative arguments.
ALLOWED_IMPORTS = {"sqrt"}
# The routines GCC and clang may call for a plain copy, fill or comparison
# even in freestanding code (a loop recognised as a copy, a large struct
# copied): pure, reentrant, allocation-free; tolerated, never required.
COMPILER_SUPPORT = {"memcpy", "memmove", "memset", "memcmp"}
RUNTIME_LIBRARIES = re.compile(r"^lib(c|m)\.so\.[0-9]+$")
# Named only to make a failure message say what went wrong.
FORBIDDEN_IMPORTS = re.compile(
    r"^(malloc|calloc|realloc|free|aligned_alloc|posix_memalign|memalign|valloc|"
    r"_Zn[wa].*|_Zd[la].*|pthread_.*|__tls_get_addr|__cxa_.*|__gxx_personality.*|"
    r"_Unwind_.*|_ZSt.*|_ZNSt.*|_ZNKSt.*)$")
FMA = {
    "x86_64": re.compile(r"^(vfmadd|vfmsub|vfnmadd|vfnmsub)"),
    "aarch64": re.compile(r"^(fmadd|fmsub|fnmadd|fnmsub|fmla|fmls)"),
}
SKIP = 77


class Failed(Exception):
    pass


def run(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def architecture(path):
    machine = re.search(r"Machine:\s*(.*)", run("readelf", "-hW", path)).group(1)
    if "X86-64" in machine:
        return "x86_64"
    if "AArch64" in machine:
        return "aarch64"
    return machine.strip()


def dynamic_symbols(path):
    """(name, type, bind, visibility, ndx) of every .dynsym entry."""
    rows = []
    for line in run("readelf", "--dyn-syms", "-W", path).splitlines():
        f = line.split()
        if len(f) >= 8 and f[0].endswith(":") and f[0][:-1].isdigit():
            name = f[7].split("@")[0]
            if name:
                rows.append((name, f[3], f[4], f[5], f[6]))
    return rows


def undefined(path):
    return {s[0] for s in dynamic_symbols(path) if s[4] == "UND"}


def dynamic_tags(path):
    """{tag: [values]} of the dynamic section."""
    tags = {}
    for line in run("readelf", "-dW", path).splitlines():
        m = re.match(r"\s*0x[0-9a-f]+\s+\((\w+)\)\s+(.*)", line)
        if m:
            tags.setdefault(m.group(1), []).append(m.group(2).strip())
    return tags


def sections(path):
    """{name: (address, size, flags)}."""
    out = {}
    for line in run("readelf", "-SW", path).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)"
                     r"\s+[0-9a-f]+\s+([A-Za-z]*)\s+\d+", line)
        if m:
            out[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), m.group(4))
    return out


def program_headers(path):
    """[(type, vaddr, memsz, flags)]."""
    rows = []
    for line in run("readelf", "-lW", path).splitlines():
        f = line.split()
        if len(f) >= 7 and f[1].startswith("0x") and f[2].startswith("0x"):
            rows.append((f[0], int(f[2], 16), int(f[5], 16), " ".join(f[6:-1])))
    return rows


def instructions(path):
    """Mnemonics of the disassembled executable sections."""
    out = []
    for line in run("objdump", "-d", "--no-show-raw-insn", path).splitlines():
        m = re.match(r"\s*[0-9a-f]+:\s+(?:(?:rex\.?\w*|data16|lock|rep\w*|notrack|bnd|cs|ds)\s+)*"
                     r"([a-z][a-z0-9.]*)", line)
        if m:
            out.append((m.group(1), line.strip()))
    return out


# --- the checks --------------------------------------------------------------

def check_exports(lib, _base):
    defined = [s for s in dynamic_symbols(lib) if s[4] != "UND"]
    names = {s[0] for s in defined}
    if names != EXPORTS:
        raise Failed(f"exported {sorted(names)}; expected exactly {sorted(EXPORTS)}")
    for name, kind, bind, vis, _ in defined:
        if (kind, bind, vis) != ("FUNC", "GLOBAL", "DEFAULT"):
            raise Failed(f"{name} is exported as {kind} {bind} {vis}, not a global function")
    return f"exports exactly {sorted(names)}, all global functions"


def check_dependencies(lib, _base):
    tags = dynamic_tags(lib)
    needed = [re.sub(r"^.*\[|\]$", "", v) for v in tags.get("NEEDED", [])]
    extra = [n for n in needed if not RUNTIME_LIBRARIES.match(n)]
    if extra:
        raise Failed(f"needs {extra} besides libc/libm (all needed: {needed})")
    if "TEXTREL" in tags:
        raise Failed("has text relocations")
    for kind, _addr, _size, flags in program_headers(lib):
        if kind == "GNU_STACK" and "E" in flags:
            raise Failed("asks for an executable stack")
    return f"needs only {needed}; no text relocations, no executable stack"


def check_imports(lib, base):
    extra = undefined(lib) - undefined(base)
    forbidden = sorted(n for n in extra if FORBIDDEN_IMPORTS.match(n))
    if forbidden:
        raise Failed(f"imports allocator/thread/TLS/C++ run-time symbols: {forbidden}")
    support = extra & COMPILER_SUPPORT
    if extra - support != ALLOWED_IMPORTS:
        raise Failed(f"imports {sorted(extra)} beyond the toolchain's own; expected exactly "
                     f"{sorted(ALLOWED_IMPORTS)} (and at most {sorted(COMPILER_SUPPORT)})")
    return (f"imports {sorted(ALLOWED_IMPORTS)} and compiler support {sorted(support)} beyond "
            f"the toolchain baseline {sorted(undefined(base))}")


def check_sqrt_from_libm(lib, _base):
    versions = {}
    current = None
    for line in run("readelf", "-VW", lib).splitlines():
        m = re.search(r"File:\s*(\S+)", line)
        if m:
            current = m.group(1)
        m = re.search(r"Name:\s*(\S+).*Version:\s*(\d+)", line)
        if m and current:
            versions[m.group(2)] = current
    out = run("readelf", "--dyn-syms", "-W", lib)
    m = re.search(r"UND sqrt@\S+ \((\d+)\)", out)
    if not m:
        raise Failed("sqrt is not imported with a symbol version")
    origin = versions.get(m.group(1), "?")
    if not re.match(r"^libm\.so\.[0-9]+$", origin):
        raise Failed(f"sqrt is bound to {origin}, not libm")
    calls = [text for _, text in instructions(lib) if re.search(r"<sqrt@plt>", text)]
    if not calls:
        raise Failed("nothing calls sqrt through the PLT: the errno path of sqrt is gone")
    return f"sqrt imported from {origin}, called from {len(calls)} site(s)"


def check_constructors(lib, base):
    def startup(path):
        tags = dynamic_tags(path)
        secs = sections(path)
        return {
            "INIT": "INIT" in tags,
            "FINI": "FINI" in tags,
            "PREINIT_ARRAYSZ": tags.get("PREINIT_ARRAYSZ", ["0"])[0],
            "INIT_ARRAYSZ": tags.get("INIT_ARRAYSZ", ["0"])[0],
            "FINI_ARRAYSZ": tags.get("FINI_ARRAYSZ", ["0"])[0],
            ".ctors": secs.get(".ctors", (0, 0, ""))[1],
            ".dtors": secs.get(".dtors", (0, 0, ""))[1],
            ".gcc_except_table": secs.get(".gcc_except_table", (0, 0, ""))[1],
        }
    ours, theirs = startup(lib), startup(base)
    diff = {k: (ours[k], theirs[k]) for k in ours if ours[k] != theirs[k]}
    if diff:
        raise Failed("start-up/clean-up differs from the toolchain baseline "
                     "(talvo, baseline): " + str(diff))
    return f"start-up and clean-up as the toolchain baseline: {ours}"


def check_tls(lib, _base):
    if any(kind == "TLS" for kind, *_ in program_headers(lib)):
        raise Failed("has a TLS segment")
    tls = [n for n, (_, _, flags) in sections(lib).items() if "T" in flags]
    if tls:
        raise Failed(f"has thread-local sections {tls}")
    syms = [s[0] for s in dynamic_symbols(lib) if s[1] == "TLS" or s[0] == "__tls_get_addr"]
    if syms:
        raise Failed(f"has thread-local symbols {syms}")
    return "no TLS segment, section or symbol"


def writable(path):
    """{section: size} of writable data that stays writable after relocation
    (sections inside the GNU_RELRO range become read-only at load)."""
    relro = [(a, a + s) for kind, a, s, _ in program_headers(path) if kind == "GNU_RELRO"]
    out = {}
    for name, (addr, size, flags) in sections(path).items():
        if "W" in flags and "A" in flags and size:
            if not any(lo <= addr and addr + size <= hi for lo, hi in relro):
                out[name] = size
    return out


def writable_objects(path, in_sections):
    """Names of the data symbols (.symtab) that live in the given sections;
    None when the file is stripped."""
    out = run("readelf", "-sW", path)
    if ".symtab" not in out:
        return None
    index = {}
    for line in run("readelf", "-SW", path).splitlines():
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)", line)
        if m:
            index[m.group(1)] = m.group(2)
    names = set()
    for line in out.split("Symbol table '.symtab'")[1].splitlines():
        f = line.split()
        if len(f) >= 8 and f[3] in ("OBJECT", "TLS", "NOTYPE") and index.get(f[6]) in in_sections:
            names.add(f[7])
    return names


def check_writable_data(lib, base):
    ours, theirs = writable(lib), writable(base)
    grown = {n: (s, theirs.get(n, 0)) for n, s in ours.items() if s > theirs.get(n, 0)}
    if grown:
        raise Failed("writable data beyond the toolchain baseline (talvo, baseline): "
                     f"{grown}; objects: {writable_objects(lib, ours)}")
    # Sizes alone can hide a small variable in the baseline's padding: compare
    # the data symbols themselves where the symbol table is present.
    ours_named, theirs_named = writable_objects(lib, ours), writable_objects(base, theirs)
    if ours_named is not None and theirs_named is not None:
        extra = sorted(ours_named - theirs_named)
        if extra:
            raise Failed(f"writable variables of its own: {extra}")
        return f"writable data {ours} holds only the toolchain's {sorted(theirs_named)}"
    return f"writable data {ours} within the toolchain baseline {theirs} (stripped: sizes only)"


def check_no_fma(lib, _base):
    arch = architecture(lib)
    if arch not in FMA:
        print(f"no fused multiply-add pattern known for {arch}")
        return None
    hits = [text for mnemonic, text in instructions(lib) if FMA[arch].match(mnemonic)]
    if hits:
        raise Failed(f"{len(hits)} fused multiply-add instruction(s), e.g.\n  " +
                     "\n  ".join(hits[:10]))
    return f"no fused multiply-add among {len(instructions(lib))} instructions ({arch})"


def check_no_x87(lib, _base):
    arch = architecture(lib)
    if arch != "x86_64":
        print(f"x87 exists only on x86; this library is {arch}")
        return None
    # On x86-64 every mnemonic that starts with "f" is an x87 instruction
    # (fld, fstp, fadd, fmul, fild, fistp, fxch, fldcw, fucomi, ...).
    hits = [text for mnemonic, text in instructions(lib) if mnemonic.startswith("f")]
    if hits:
        raise Failed(f"{len(hits)} x87 instruction(s), e.g.\n  " + "\n  ".join(hits[:10]))
    return "no x87 instruction"


HEADERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "include")


def abidw(lib, out):
    """The ABI of the exported functions, described by the types the public
    header declares; no build paths, so the file is the same from any tree."""
    subprocess.run(["abidw", "--no-corpus-path", "--no-show-locs", "--no-comp-dir-path",
                    "--short-locs", "--headers-dir", HEADERS, "--drop-private-types",
                    "--out-file", out, lib], check=True)


def check_abi(lib, _base, baseline, update=False):
    if update:
        abidw(lib, baseline)
        return f"wrote {baseline}"
    if not os.path.exists(baseline):
        raise Failed(f"no ABI baseline {baseline}; write it with --update")
    with open(baseline) as f:
        m = re.search(r"architecture='([^']*)'", f.read())
    committed = m.group(1) if m else "?"
    with tempfile.TemporaryDirectory() as tmp:
        current = os.path.join(tmp, "talvo.abi")
        abidw(lib, current)
        with open(current) as f:
            built = re.search(r"architecture='([^']*)'", f.read()).group(1)
        if built != committed:
            print(f"the baseline describes {committed}; this build is {built}")
            return None
        if "<function-decl" not in open(current).read():
            raise Failed("abidw found no function types: the entry points lack debug info")
        diff = subprocess.run(["abidiff", "--no-show-locs", baseline, current],
                              capture_output=True, text=True)
    if diff.returncode != 0:
        raise Failed("the ABI differs from the baseline (abidiff exit "
                     f"{diff.returncode}):\n{diff.stdout}{diff.stderr}\n"
                     "If the change is intended, update the baseline (abi/README.md).")
    return "abidiff: no change against the baseline"


CHECKS = {
    "exports": check_exports,
    "dependencies": check_dependencies,
    "imports": check_imports,
    "sqrt_from_libm": check_sqrt_from_libm,
    "constructors": check_constructors,
    "tls": check_tls,
    "writable_data": check_writable_data,
    "no_fma": check_no_fma,
    "no_x87": check_no_x87,
}


def main(argv):
    if len(argv) >= 4 and argv[1] == "abi":
        update = "--update" in argv
        args = [a for a in argv[2:] if a != "--update"]
        check = lambda lib, base: check_abi(lib, base, args[2], update)  # noqa: E731
        lib, base = args[0], args[1]
    elif len(argv) == 4 and argv[1] in CHECKS:
        check, lib, base = CHECKS[argv[1]], argv[2], argv[3]
    else:
        sys.exit(__doc__)
    try:
        verdict = check(lib, base)
    except Failed as why:
        print(f"{os.path.basename(lib)}: {why}", file=sys.stderr)
        return 1
    if verdict is None:
        return SKIP
    print(verdict)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
