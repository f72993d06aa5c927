import numpy as np
import pytest

import naive
import talvo
from talvo import _checks


def same_bits(got, want):
    want = np.asarray(want, dtype=np.float64)
    return got.shape == want.shape and got.tobytes() == want.tobytes()


def test_worked_examples():
    G = [[0, 1, 2], [0, 2, 2], [2, 1, 0]]
    assert same_bits(talvo.ibs_kernel(G), [[1, 2.5 / 3, 1 / 3], [2.5 / 3, 1, 0.5 / 3],
                                           [1 / 3, 0.5 / 3, 1]])
    G = [[0, 1, 2, 1], [1, 1, 0, 2], [2, 0, 1, 1]]
    K, w = talvo.weighted_ibs_kernel(G)
    assert same_bits(w, np.sqrt(8.0) / np.sqrt([3.0, 2.0, 3.0, 4.0]))
    K, w = talvo.weighted_ibs_kernel(G, weights=[1, 2, 3, 4])
    assert repr(K[0, 1]) in ("0.44999999999999996", "np.float64(0.44999999999999996)")
    assert same_bits(w, [1, 2, 3, 4])
    G = [[0, 1, 2], [1, 1, 2], [2, 0, 1]]
    assert same_bits(talvo.interaction_kernel(G), [[10, 10, 3], [10, 16, 9], [3, 9, 10]])


# Not square, so a layout fault in the wrapper shows; the larger one is big
# enough for the library's vectorised paths.
@pytest.mark.parametrize("n, m", [(29, 53), (160, 90)])
def test_agreement_with_step_by_step_reference(n, m):
    G = naive.random_genotypes(n=n, m=m, seed=n)
    assert same_bits(talvo.ibs_kernel(G), naive.ibs(G))
    K, w = talvo.weighted_ibs_kernel(G)
    assert same_bits(w, np.sqrt(2.0 * m) / np.sqrt(G.sum(axis=0).astype(float)))
    assert same_bits(K, naive.weighted_ibs(G, w))
    assert same_bits(talvo.interaction_kernel(G), naive.interaction(G))


def test_derived_weights_handed_back_reproduce_the_kernel():
    G = naive.random_genotypes(n=11, m=40, seed=2)
    K, w = talvo.weighted_ibs_kernel(G)
    K2, w2 = talvo.weighted_ibs_kernel(G, weights=w)
    assert same_bits(K2, K) and same_bits(w2, w)


def strided_view(G):
    wide = np.zeros((G.shape[0], 2 * G.shape[1]), dtype=np.int32)
    wide[:, ::2] = G
    return wide[:, ::2]


@pytest.mark.parametrize("convert", [
    lambda G: G.astype(np.int64),
    lambda G: G.astype(np.uint8),
    lambda G: G.astype(np.float64),
    np.asfortranarray,
    lambda G: G.tolist(),
    strided_view,
], ids=["int64", "uint8", "float64", "fortran", "list", "strided"])
def test_any_integer_array_like_gives_the_same_kernel(convert):
    G = naive.random_genotypes(n=8, m=13, seed=3)
    assert same_bits(talvo.interaction_kernel(convert(G)), talvo.interaction_kernel(G))


def test_int32_c_contiguous_input_is_not_copied():
    G = naive.random_genotypes(n=5, m=6, seed=4)
    assert _checks.genotype_codes(G) is G
    assert not np.shares_memory(_checks.genotype_codes(np.asfortranarray(G)), G)


def test_one_and_no_individuals():
    assert same_bits(talvo.ibs_kernel([[0, 2]]), [[1.0]])
    assert same_bits(talvo.interaction_kernel([[2, 1, 2]]), [[34.0]])
    assert talvo.ibs_kernel(np.zeros((0, 4), dtype=np.int32)).shape == (0, 0)
