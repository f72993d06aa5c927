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
