"""What the package checks itself: the types and shapes of what it hands
to the data layer (weights, the kernel buffer), which a pointer cannot
show there. Their values (finite weights of 0 or more, a positive total,
codes 0..2, derivable weights) are the data layer's to check."""
import numpy as np

from ._genotypes import kind_words
from ._words import count, gigabytes


def supplied_weights(weights, n_markers, of="G"):
    """The caller's weights as float64, one per marker of G (or of the
    markers chosen from a source)."""
    w = np.asarray(weights)
    if w.dtype.kind == "b" or w.dtype.kind not in "iuf":
        raise TypeError(f"weights must be numbers, not {kind_words(w.dtype)} values")
    if w.shape != (n_markers,):
        raise ValueError(f"weights has shape {w.shape} but {of} has "
                         f"{count(n_markers, 'marker')}: give one weight per marker")
    return np.ascontiguousarray(w, dtype=np.float64)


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
