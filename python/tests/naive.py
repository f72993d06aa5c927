"""The kernels written out step by step in plain Python floats, one pair at a
time, in marker order: the reference the module's results must equal."""
import numpy as np


def ibs(G):
    n, m = G.shape
    K = np.eye(n)
    for i in range(n):
        for j in range(i + 1, n):
            s = 0.0
            for a, b in zip(G[i].tolist(), G[j].tolist()):
                s += 2 - abs(a - b)
            K[i, j] = K[j, i] = (s * 0.5) / m
    return K


def weighted_ibs(G, w):
    n, _ = G.shape
    w = [float(x) for x in w]
    total = 0.0
    for x in w:
        total += x
    K = np.eye(n)
    for i in range(n):
        for j in range(i + 1, n):
            s = 0.0
            for a, b, wk in zip(G[i].tolist(), G[j].tolist(), w):
                s += float(abs(a - b)) * wk
            K[i, j] = K[j, i] = 1.0 - (s * 0.5) / total
    return K


def interaction(G):
    n, _ = G.shape
    K = np.empty((n, n))
    for i in range(n):
        for j in range(i, n):
            s, a = 1.0, 0.0
            for zi, zj in zip(G[i].tolist(), G[j].tolist()):
                d = float(zi * zj)
                s += d
                t = float(zi) * a
                a += d
                s += t * float(zj)
            K[i, j] = K[j, i] = s
    return K


def random_genotypes(n, m, seed):
    rng = np.random.default_rng(seed)
    return rng.choice(np.array([0, 1, 2], dtype=np.int32), size=(n, m), p=[0.5, 0.3, 0.2])


# Missing calls per pair: each pair uses the markers called in both, in
# marker order. `called` is the (N, M) mask of calls that are there. A pair
# without a marker in common gets NaN (compare with same_bits_or_nan: the
# sign of a NaN is not part of the result).

def _no_pair():
    return np.nan


def same_bits_or_nan(got, want):
    """NaN at the same places, and the same bits everywhere else."""
    got, want = np.asarray(got), np.asarray(want)
    nan = np.isnan(want)
    return got.shape == want.shape and np.array_equal(np.isnan(got), nan) and \
        got[~nan].tobytes() == want[~nan].tobytes()

def ibs_pairwise(G, called):
    n, m = G.shape
    K = np.empty((n, n))
    for i in range(n):
        for j in range(i, n):
            s, used = 0.0, 0
            for k in range(m):
                if called[i, k] and called[j, k]:
                    s += 2 - abs(int(G[i, k]) - int(G[j, k]))
                    used += 1
            K[i, j] = K[j, i] = _no_pair() if used == 0 else (1.0 if i == j else (s * 0.5) / used)
    return K


def weighted_pairwise(G, called, w):
    n, m = G.shape
    w = [float(x) for x in w]
    K = np.empty((n, n))
    for i in range(n):
        for j in range(i, n):
            s, total, used = 0.0, 0.0, 0
            for k in range(m):
                if called[i, k] and called[j, k]:
                    s += float(abs(int(G[i, k]) - int(G[j, k]))) * w[k]
                    total += w[k]
                    used += 1
            K[i, j] = K[j, i] = _no_pair() if used == 0 else \
                (1.0 if i == j else 1.0 - (s * 0.5) / total)
    return K


def derived_weights_pairwise(G, called):
    """sqrt(2M) / sqrt(the sum of the called codes), M the markers."""
    sums = np.where(called, G, 0).sum(axis=0).astype(float)
    return np.sqrt(2.0 * G.shape[1]) / np.sqrt(sums)
