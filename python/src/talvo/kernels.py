"""The three kernels on genotype matrices of shape (N individuals, M markers).

Each takes
  missing="error" | "mean" | "drop"   what to do with missing calls (NaN, masked
                                      entries, pandas NA); see MissingCalls
  codes="genotype" | "any"            refuse called codes outside 0, 1, 2, or
                                      pass any 32-bit integer to the library
  out=None                            a float64 C-contiguous (N, N) array to fill
and returns the (N, N) float64 kernel (out itself when given); for a pandas
DataFrame, a DataFrame labelled by its index on both sides.

Each kernel is a public function that reads G, checks its codes and settles
its missing calls, and a core (PREPARED) that computes the kernel of what
was read and settled: a region scan settles the missing calls itself, to
report them once for the scan, and calls the cores.
"""
import ctypes

import numpy as np

from . import _checks, _genotypes, _missing
from ._library import library



def _cell(value):
    return ctypes.byref(ctypes.c_int32(value))


def _prepare(G, missing, codes):
    genotypes = _genotypes.read(G)
    _checks.genotype_codes_only(genotypes, codes)
    kept_codes, kept = _missing.apply(genotypes, missing, stacklevel=4)
    return genotypes, kept_codes, kept


def _kernel_buffer(genotypes, codes, out, extra_inputs=()):
    n = codes.shape[0]
    if out is None:
        return _checks.new_kernel(n)
    inputs = [("G", genotypes.source), ("G", codes), *extra_inputs]
    return _checks.output_buffer(out, n, inputs)


def _labelled(genotypes, kernel):
    if not genotypes.labelled:
        return kernel
    import pandas as pd
    return pd.DataFrame(kernel, index=genotypes.index, columns=genotypes.index, copy=False)


def ibs_kernel(G, *, missing="error", codes="genotype", out=None):
    """Identity-by-state kernel: for each pair of individuals the share of
    allele copies they have in common, (2 - |z_i - z_j|) / 2, averaged over
    markers. Returns the (N, N) float64 matrix; the diagonal is 1.0."""
    return _ibs(*_prepare(G, missing, codes), out=out)


def _ibs(genotypes, z, kept, out=None):
    n, m = z.shape
    kernel = _kernel_buffer(genotypes, z, out)
    library().Kernel_IBS(z.ctypes.data, _cell(n), _cell(m), kernel.ctypes.data)
    return _labelled(genotypes, kernel)


def weighted_ibs_kernel(G, weights=None, *, missing="error", codes="genotype", out=None):
    """Weighted identity-by-state kernel,
    1 - sum_k w_k |z_ik - z_jk| / (2 sum_k w_k).

    weights=None derives them, sqrt(2M) / sqrt(sum of marker k's codes), and
    refuses markers whose codes add up to 0 or less (their weight would be
    infinite or NaN). Supplied weights (one per column of G, finite, >= 0,
    with a positive total) are used as they are. Returns (kernel, weights):
    the (N, N) matrix and the weights used (with missing="drop", those of the
    kept markers; a pandas Series for a DataFrame G)."""
    return _weighted_ibs(*_prepare(G, missing, codes), weights=weights,
                         genotype_codes=codes == "genotype", out=out)


def _weighted_ibs(genotypes, z, kept, weights=None, genotype_codes=True, out=None):
    n, m = z.shape
    if weights is None:
        _checks.derivable(z, genotypes.columns, kept, genotype_codes=genotype_codes)
        given, w = 0, np.empty(m)
        kernel = _kernel_buffer(genotypes, z, out)
    else:
        w = _checks.supplied_weights(weights, genotypes.codes.shape[1], genotypes.columns)
        given_w = w
        if kept is not None:
            w = np.ascontiguousarray(w[kept])
        _checks.check_total(w)
        given = 1
        kernel = _kernel_buffer(genotypes, z, out,
                                [("weights", weights), ("weights", given_w), ("weights", w)])
    library().Kernel_IBS_Weight(z.ctypes.data, _cell(n), _cell(m), _cell(given),
                                w.ctypes.data, kernel.ctypes.data)
    if genotypes.labelled:
        import pandas as pd
        w = pd.Series(w, index=_kept_labels(genotypes, kept), name="weight", copy=False)
    return _labelled(genotypes, kernel), w


def interaction_kernel(G, *, missing="error", codes="genotype", out=None):
    """Two-way interaction kernel: 1 + sum_k d_k + sum_{l<k} d_l d_k with
    d_k = z_ik z_jk, the diagonal computed like any pair. Returns the (N, N)
    float64 matrix (exact integers for codes 0..2 and up to 2^25 markers)."""
    return _interaction(*_prepare(G, missing, codes), out=out)


def _interaction(genotypes, z, kept, out=None):
    n, m = z.shape
    kernel = _kernel_buffer(genotypes, z, out)
    library().Kernel_2wayIX(z.ctypes.data, _cell(n), _cell(m), kernel.ctypes.data)
    return _labelled(genotypes, kernel)


def _kept_labels(genotypes, kept):
    if genotypes.columns is None:
        return None
    return genotypes.columns if kept is None else genotypes.columns[kept]


# The kernels of genotypes already read, checked and settled: (genotypes as
# read, the codes the kernel is to see, the kept marker positions or None).
PREPARED = {"ibs": _ibs, "weighted_ibs": _weighted_ibs, "interaction": _interaction}
