"""Checks made before the library runs, since it checks nothing itself.

Where a check stands for something the library computes (the weight total,
the column sums behind derived weights) it computes it the library's way:
the total as double additions in marker order, the column sums in wrapping
32-bit arithmetic.
"""
import numpy as np

from ._genotypes import INT32_MAX, kind_words
from ._words import count, gigabytes, listing, marker, markers, verb

CODE_POLICIES = ("genotype", "any")
# Derived weights need 2 * M in a 32-bit signed integer.
MAX_DERIVED_MARKERS = INT32_MAX // 2


def genotype_codes_only(genotypes, codes_policy):
    """With codes="genotype", called codes outside 0, 1, 2 are refused; the
    message counts them and names the two ways on."""
    if codes_policy not in CODE_POLICIES:
        raise ValueError(f'codes must be "genotype" or "any", not {codes_policy!r}')
    codes = genotypes.codes
    if codes_policy == "any" or codes.size == 0:
        return
    if codes.view(np.uint32).max() <= 2:    # one pass: negative codes read as large
        return
    odd = (codes < 0) | (codes > 2)
    if genotypes.missing is not None:
        odd &= ~genotypes.missing
    hit = np.flatnonzero(odd.any(axis=0))
    i, k = np.argwhere(odd)[0]
    calls = int(odd.sum())
    values = np.unique(codes[odd]).tolist()
    first = f"of individual {i} at marker {marker(k, genotypes.columns)}"
    detail = (f"1 call, code {values[0]}, {first}" if calls == 1 else
              f"{count(calls, 'call')}, {verb(len(values), 'code', 'codes')} "
              f"{listing(values)}; the first, {codes[i, k]}, {first}")
    raise ValueError(
        f"{markers(hit, genotypes.columns)} {verb(hit.size, 'has', 'have')} codes "
        f"outside 0, 1, 2 ({detail}). If they stand for "
        "missing calls, mark them missing (NaN, a masked array or pandas NA) and "
        "choose missing=\"mean\" or missing=\"drop\"; to pass them to the library "
        "as they are, use codes=\"any\"")


def supplied_weights(weights, n_markers, columns=None):
    """The caller's weights as float64: one per marker of G, finite, >= 0."""
    w = np.asarray(weights)
    if w.dtype.kind == "b" or w.dtype.kind not in "iuf":
        raise TypeError(f"weights must be numbers, not {kind_words(w.dtype)} values")
    if w.shape != (n_markers,):
        raise ValueError(f"weights has shape {w.shape} but G has "
                         f"{count(n_markers, 'marker')}: give one weight per marker "
                         "(column of G)")
    w = np.ascontiguousarray(w, dtype=np.float64)
    for bad, what in ((np.isnan(w), "NaN"), (np.isinf(w), "infinite"),
                      (w < 0, "negative")):
        if bad.any():
            at = np.flatnonzero(bad).tolist()
            which = (f"weight {at[0]} is {what} ({w[at[0]]!r})" if len(at) == 1 else
                     f"{len(at)} weights are {what} ("
                     + listing(f"{k}: {w[k]!r}" for k in at) + ")")
            raise ValueError(f"{which}; each weight must be a finite number, 0 or more")
    return w


def weight_total(w):
    """The total the kernel divides by, added as the library adds it: one
    double addition per marker, in marker order (not numpy's pairwise sum)."""
    if not w.size:
        return 0.0
    with np.errstate(over="ignore"):    # an overflowing total is reported, not warned
        return float(np.add.accumulate(w)[-1])


def check_total(w):
    total = weight_total(w)
    if total == 0:
        raise ValueError(f"the {count(w.size, 'weight')} add up to 0, and the weighted "
                         "kernel divides by their total: give some marker a positive weight")
    if not np.isfinite(total):
        raise ValueError(
            f"the {count(w.size, 'weight')} add up to more than the largest double "
            "(added in marker order, as the kernel adds them), so every kernel value "
            "would be NaN: scale them down (scaling every weight by the same power of "
            "two leaves the kernel unchanged)")


def derivable(codes, columns=None, positions=None, genotype_codes=False):
    """Derived weights are sqrt(2M) / sqrt(column sum), the column sum added
    in wrapping 32-bit arithmetic. Refused where that sum leaves the 32-bit
    range (the library would see the wrapped value) or is 0 or less (an
    infinite or NaN weight, and a kernel of NaN). genotype_codes: every code
    is known to be 0, 1 or 2."""
    n, m = codes.shape

    def named(ks):      # markers by their position in the caller's G
        return markers(ks if positions is None else positions[ks], columns)

    if m > MAX_DERIVED_MARKERS:
        raise ValueError(f"weights are derived for at most {MAX_DERIVED_MARKERS} markers "
                         f"(G has {m}): pass weights")
    if genotype_codes and n <= INT32_MAX // 2:
        # codes 0..2 of fewer than 2^30 individuals: no sum leaves 32 bits
        exact = codes.sum(axis=0, dtype=np.int32).astype(np.int64)
    else:
        exact = codes.sum(axis=0, dtype=np.int64)
    wrapped = (exact + 2**31) % 2**32 - 2**31
    reasons = []
    over = np.flatnonzero(exact != wrapped)
    if over.size:
        reasons.append(
            f"{named(over)} {verb(over.size, 'has', 'have')} codes adding up to "
            f"{listing(exact[over].tolist())}, beyond the 32-bit range in which the "
            f"library adds them (it would see {listing(wrapped[over].tolist())})")
    zero = np.flatnonzero(wrapped == 0)
    if zero.size:
        all_zero = (codes[:, zero] == 0).all(axis=0) if n else np.ones(zero.size, bool)
        if all_zero.all():
            reasons.append(f"{named(zero)} {verb(zero.size, 'has', 'have')} "
                           "code 0 for every individual (an infinite weight; such markers "
                           "tell no pair apart)")
        else:
            reasons.append(f"{named(zero)} {verb(zero.size, 'has', 'have')} "
                           "codes adding up to 0 (an infinite weight)")
    negative = np.flatnonzero((wrapped < 0) & (exact == wrapped))
    if negative.size:
        reasons.append(f"{named(negative)} {verb(negative.size, 'has', 'have')} "
                       f"codes adding up to {listing(exact[negative].tolist())}, less than 0 "
                       "(a square root of a negative number: a NaN weight)")
    if reasons:
        raise ValueError("cannot derive weights, which are sqrt(2M) / sqrt(the marker's "
                         "code sum): " + "; ".join(reasons) +
                         ". Every kernel value would be NaN; leave those markers out or "
                         "pass weights")


def output_buffer(out, n, inputs):
    """The caller's kernel buffer: float64, C-contiguous, writeable, (N, N),
    sharing no memory with any input array."""
    if not isinstance(out, np.ndarray) or isinstance(out, np.ma.MaskedArray):
        raise TypeError(f"out must be a numpy array, not {type(out).__name__}")
    if out.dtype != np.float64:
        raise TypeError(f"out must be a float64 array, not {out.dtype}")
    if out.shape != (n, n):
        raise ValueError(f"out has shape {out.shape}, but the kernel of G's "
                         f"{count(n, 'individual')} is ({n}, {n})")
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous (a strided view or a Fortran-ordered "
                         "array is not), since the library writes N x N doubles in a row")
    if not out.flags.writeable:
        raise ValueError("out is read-only")
    for name, a in inputs:
        if isinstance(a, np.ndarray) and _overlap(out, a):
            raise ValueError(f"out shares memory with {name}: the library reads {name} "
                             "while it writes the kernel, so give out a buffer of its own")
    return out


def _overlap(a, b):
    if not np.may_share_memory(a, b):
        return False
    try:
        return bool(np.shares_memory(a, b, max_work=10**6))
    except getattr(np, "exceptions", np).TooHardError:   # numpy 2 moved it
        return True


def new_kernel(n):
    """An (N, N) float64 array, or a MemoryError that says how large it is."""
    try:
        return np.empty((n, n))
    except (MemoryError, ValueError):   # ValueError: beyond numpy's largest size
        raise MemoryError(f"the kernel would be {n} x {n} = {n * n:,} doubles "
                          f"({gigabytes(8 * n * n)}), more than can be allocated here") from None
