import numpy as np
import pytest

import naive
import talvo
from talvo import _genotypes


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
    assert _genotypes.read(G).codes is G
    assert not np.shares_memory(_genotypes.read(np.asfortranarray(G)).codes, G)


def test_one_and_no_individuals():
    assert same_bits(talvo.ibs_kernel([[0, 2]]), [[1.0]])
    assert same_bits(talvo.interaction_kernel([[2, 1, 2]]), [[34.0]])
    assert talvo.ibs_kernel(np.zeros((0, 4), dtype=np.int32)).shape == (0, 0)


KERNEL_CALLS = {
    "ibs": lambda G, **kw: talvo.ibs_kernel(G, **kw),
    "weighted": lambda G, **kw: talvo.weighted_ibs_kernel(G, **kw)[0],
    "weighted_given": lambda G, **kw: talvo.weighted_ibs_kernel(
        G, weights=np.arange(1.0, np.shape(G)[1] + 1), **kw)[0],
    "interaction": lambda G, **kw: talvo.interaction_kernel(G, **kw),
}


@pytest.mark.parametrize("call", KERNEL_CALLS.values(), ids=KERNEL_CALLS.keys())
def test_out_is_filled_in_place_whatever_it_held(call):
    G = naive.random_genotypes(n=37, m=21, seed=5)
    out = np.full((37, 37), np.nan)
    got = call(G, out=out)
    assert got is out
    assert same_bits(out, call(G))


def test_dataframe_in_gives_dataframe_out_labelled_by_its_index():
    pd = pytest.importorskip("pandas")
    G = naive.random_genotypes(n=5, m=4, seed=6)
    df = pd.DataFrame(G, index=[f"ind{i}" for i in range(5)],
                      columns=[f"rs{k}" for k in range(4)])
    K = talvo.ibs_kernel(df)
    assert isinstance(K, pd.DataFrame)
    assert list(K.index) == list(K.columns) == list(df.index)
    assert same_bits(K.to_numpy(), talvo.ibs_kernel(G))
    K, w = talvo.weighted_ibs_kernel(df)
    assert list(w.index) == list(df.columns)
    assert same_bits(w.to_numpy(), talvo.weighted_ibs_kernel(G)[1])
    out = np.empty((5, 5))
    K = talvo.interaction_kernel(df, out=out)
    assert np.shares_memory(K.to_numpy(), out)


def test_pandas_and_object_inputs_give_the_same_kernel():
    pd = pytest.importorskip("pandas")
    G = naive.random_genotypes(n=8, m=13, seed=7)
    want = talvo.interaction_kernel(G)
    for same in (pd.DataFrame(G), pd.DataFrame(G).astype("Int64"),
                 pd.DataFrame(G).astype("float64"), pd.DataFrame(G).astype("Float64"),
                 G.astype(object), np.ma.masked_array(G),
                 np.array([[int(v) for v in row] for row in G], dtype=object)):
        assert same_bits(np.asarray(talvo.interaction_kernel(same)), want)


def test_codes_any_passes_every_32_bit_code_to_the_library():
    # 0 against 3 and -1 against 2 both give -0.5; ends of the 32-bit range
    # wrap as the library's arithmetic does.
    K = talvo.ibs_kernel([[0, -1], [3, 2]], codes="any")
    assert same_bits(K, [[1, 0.5 * (-1 + -1) / 2], [0.5 * (-1 + -1) / 2, 1]])
    K = talvo.ibs_kernel([[2**31 - 1], [-2]], codes="any")
    assert K[0, 1] == -(2**31 - 3) / 2


def test_installed_copy_uses_the_library_it_ships():
    import conftest
    from talvo import _library
    if not conftest.INSTALLED:
        pytest.skip("runs against an installed package (tests/python/wheel_test.sh)")
    package = _library._PACKAGE_DIR
    assert conftest.SOURCE not in package.parents
    assert _library._checkout_build() is None
    assert _library._locate() == str(package / "talvo.so")
