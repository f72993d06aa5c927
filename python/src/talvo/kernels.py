"""The three kernels on numpy arrays of shape (N individuals, M markers)."""
import ctypes

import numpy as np

from . import _checks
from ._library import library


def _cell(value):
    return ctypes.byref(ctypes.c_int32(value))


def ibs_kernel(G):
    """Identity-by-state kernel: for each pair of individuals the share of
    allele copies they have in common, (2 - |z_i - z_j|) / 2, averaged over
    markers. Returns the (N, N) float64 matrix; the diagonal is 1.0."""
    codes = _checks.genotype_codes(G)
    n, m = codes.shape
    kernel = np.empty((n, n))
    library().Kernel_IBS(codes.ctypes.data, _cell(n), _cell(m), kernel.ctypes.data)
    return kernel


def weighted_ibs_kernel(G, weights=None):
    """Weighted identity-by-state kernel,
    1 - sum_k w_k |z_ik - z_jk| / (2 sum_k w_k).

    weights=None derives them, sqrt(2M) / sqrt(sum of marker k's codes), and
    refuses markers whose codes sum to zero (their weight would be infinite).
    Returns (kernel, weights): the (N, N) matrix and the M weights used."""
    codes = _checks.genotype_codes(G)
    n, m = codes.shape
    if weights is None:
        _checks.check_derivable(codes)
        given, weights = 0, np.empty(m)
    else:
        given, weights = 1, _checks.marker_weights(weights, m)
    kernel = np.empty((n, n))
    library().Kernel_IBS_Weight(codes.ctypes.data, _cell(n), _cell(m), _cell(given),
                                weights.ctypes.data, kernel.ctypes.data)
    return kernel, weights


def interaction_kernel(G):
    """Two-way interaction kernel: 1 + sum_k d_k + sum_{l<k} d_l d_k with
    d_k = z_ik z_jk, the diagonal computed like any pair. Returns the (N, N)
    float64 matrix (exact integers for codes 0..2 and up to 2^25 markers)."""
    codes = _checks.genotype_codes(G)
    n, m = codes.shape
    kernel = np.empty((n, n))
    library().Kernel_2wayIX(codes.ctypes.data, _cell(n), _cell(m), kernel.ctypes.data)
    return kernel
