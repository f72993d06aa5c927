import sys

import numpy as np
import pytest

import talvo
from talvo import _checks, _library

KERNELS = [talvo.ibs_kernel, talvo.weighted_ibs_kernel, talvo.interaction_kernel]
I32 = 2**31

BAD_GENOTYPES = [
    ([0, 1, 2], ValueError, r"2-dimensional.*got shape \(3,\)"),
    (np.zeros((2, 2, 2), dtype=np.int32), ValueError, "2-dimensional"),
    (np.zeros((3, 0), dtype=np.int32), ValueError, "no markers"),
    ([["0", "1"], ["2", "1"]], TypeError, r"integer genotype codes \(0, 1, 2\), not str values"),
    (np.ones((2, 2), dtype=bool), TypeError, r"integer genotype codes.*not bool"),
    (np.array([[0, "a"], [1, 2]], dtype=object), TypeError, "not int, str values"),
    (np.array([[0, True], [1, 2]], dtype=object), TypeError, "not bool, int values"),
    ([[0, [1]], [1, 2]], TypeError, "a table of genotype codes"),
    ([[0.0, np.inf]], ValueError, r"1 infinite value \(first: inf of individual 0 at marker 1"),
    ([[0.0, 1.5]], ValueError, r"1 non-whole value \(first: 1.5 of individual 0 at marker 1\)"),
    ([[0, 2**31], [2**40, 1]], ValueError,
     r"^G has 2 values outside the 32-bit integer range \(first: 2147483648 of individual 0"),
    ([[0, 2**70]], ValueError, r"1 value outside the 32-bit integer range"),
    (np.array([[0, 2**32 - 1]], dtype=np.uint32), ValueError, "outside the 32-bit"),
    ([[0.0, -3e9]], ValueError, "outside the 32-bit"),
    # Codes outside 0..2 (-1 and -9 are common missing codes) are refused,
    # counted per marker, with the two ways on.
    ([[0, -1], [1, 2]], ValueError,
     r"^1 marker \(1\) has codes outside 0, 1, 2 \(1 call, code -1, of individual 0 at "
     r"marker 1\)\. If they stand for missing calls, mark them missing .* "
     r"missing=\"pairwise\", \"mean\" or \"drop\"; .* codes=\"any\""),
    ([[0, -1, 3, 0, -9], [-1, 2, 2, 3, 3]], ValueError,
     r"^5 markers \(0, 1, 2, 3, 4\) have codes outside 0, 1, 2 \(6 calls, codes -9, -1, 3; "
     r"the first, -1, of individual 0 at marker 1\)"),
    ([[0.0, np.nan], [np.nan, 1.0]], ValueError,
     r"^G has 2 missing calls at 2 markers \(0, 1\) \(first: individual 0 at marker 1\)\. "
     r"Choose missing=\"pairwise\" to use, for each pair, the markers called in both, "
     r"missing=\"mean\" .* or missing=\"drop\" to leave out the markers that have them"),
]


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("G, error, message", BAD_GENOTYPES)
def test_bad_genotypes_are_refused(kernel, G, error, message):
    with pytest.raises(error, match=message):
        kernel(G)


def test_dataframe_of_bool_markers_is_refused():
    pd = pytest.importorskip("pandas")
    with pytest.raises(TypeError, match="not bool, int values"):
        talvo.ibs_kernel(pd.DataFrame({"rs1": [0, 1], "rs2": [True, False]}))


def test_argument_values_are_checked():
    with pytest.raises(ValueError, match=r'missing must be "error", "pairwise", "mean" or "drop", '
                       r"not 'zero'"):
        talvo.ibs_kernel([[0, 1]], missing="zero")
    with pytest.raises(ValueError, match=r'codes must be "genotype" or "any"'):
        talvo.ibs_kernel([[0, 1]], codes="all")


DBL_MAX = sys.float_info.max
G3 = [[0, 1, 2], [1, 1, 0]]


@pytest.mark.parametrize("weights, error, message", [
    ([1, 2], ValueError, r"shape \(2,\) but G has 3 markers"),
    ([[1, 2, 3]], ValueError, r"shape \(1, 3\)"),
    ([1, np.nan, 2], ValueError, r"^weight 1 is NaN \(nan\); each weight must be a finite"),
    ([1, 2, np.inf], ValueError, r"^weight 2 is infinite \(inf\)"),
    ([-1, 2, -0.5], ValueError, r"^2 weights are negative \(0: -1, 2: -0.5\)"),
    (["1", "2", "3"], TypeError, "must be numbers"),
    ([True, False, True], TypeError, "must be numbers"),
    ([0, 0, 0], ValueError, "^the 3 weights add up to 0, and the weighted kernel divides"),
    ([1e308, 1e308, 1], ValueError, "add up to more than the largest double"),
])
def test_bad_weights_are_refused(weights, error, message):
    with pytest.raises(error, match=message):
        talvo.weighted_ibs_kernel(G3, weights=weights)


def test_weight_total_is_added_as_the_library_adds_it():
    # The cancelling weights now fail on the negative weight.
    G = np.tile(np.array([[0, 1, 2, 1, 0], [1, 1, 0, 2, 2]], dtype=np.int32), 2)
    with pytest.raises(ValueError, match="weight 9 is negative"):
        talvo.weighted_ibs_kernel(G, weights=[1e16] + [1.0] * 8 + [-1e16])
    # Added in marker order, DBL_MAX absorbs each later 1e291 (less than half
    # its spacing) and the total stays finite; numpy's pairwise sum adds the
    # small ones first and overflows. Reversed, marker order overflows too.
    G = np.tile(np.array([[0, 1], [1, 1]], dtype=np.int32), 51)
    w = np.array([DBL_MAX] + [1e291] * 101)
    with np.errstate(over="ignore"):
        assert np.isinf(np.sum(w))               # the fixture tells the two sums apart
    K, _ = talvo.weighted_ibs_kernel(G, weights=w)
    assert np.isfinite(K).all()
    with pytest.raises(ValueError, match="more than the largest double"):
        talvo.weighted_ibs_kernel(G, weights=w[::-1])


# Column sums for derived weights, added in wrapping 32-bit arithmetic: every
# bound at -1, 0, +1, with codes="any" to reach them.
@pytest.mark.parametrize("column, message", [
    ([I32 - 1, 0], None),                       # the largest sum that fits
    ([I32 - 1, 1], r"codes adding up to 2147483648, beyond the 32-bit range .*"
                   r"\(it would see -2147483648\)"),
    ([I32 - 1, I32 - 1, 3], r"adding up to 4294967297, .*it would see 1\)"),   # wraps to +1
    ([-I32, -1], r"adding up to -2147483649, .*it would see 2147483647\)"),
    ([1, 0], None),
    ([0, 0], r"^cannot derive weights, .*: marker 0 has codes adding up to 0 \(an infinite "
             r"weight\)\. Every kernel value would be NaN: underivable=\"leave_out\" leaves"),
    ([1, -1], r"marker 0 has codes adding up to 0 \(an infinite weight\)"),
    ([1, -2], r"marker 0 has codes adding up to -1, less than 0"),
])
def test_derived_weights_refused_where_the_library_would_give_inf_or_nan(column, message):
    G = np.array([[c, 1] for c in column], dtype=np.int64)
    if message is None:
        K, w = talvo.weighted_ibs_kernel(G, codes="any")
        assert w[0] == np.sqrt(4.0) / np.sqrt(float(sum(column)))
        assert not np.isnan(K).any()
    else:
        with pytest.raises(ValueError, match=message):
            talvo.weighted_ibs_kernel(G, codes="any")


def test_derived_weights_refusal_names_every_marker_and_reason():
    G = [[1, 0, 2, 0], [2, 0, 1, 0]]
    with pytest.raises(ValueError, match=r"marker 1 has codes adding up to 0 \(an infinite weight\), "
                       r"marker 3 has codes adding up to 0"):
        talvo.weighted_ibs_kernel(G)
    K, _ = talvo.weighted_ibs_kernel(G, weights=[1, 1, 1, 1])
    assert np.isfinite(K).all()


def test_out_buffer_is_checked():
    G = np.array([[0, 1, 2], [1, 1, 0], [2, 2, 2]], dtype=np.int32)
    for out, error, message in [
        (np.empty((3, 3), dtype=np.float32), TypeError, "float64 array, not float32"),
        (np.empty((3, 4)), ValueError, r"shape \(3, 4\), but the kernel of G's 3 individuals is \(3, 3\)"),
        (np.empty((3, 3), order="F"), ValueError, "C-contiguous"),
        (np.empty((3, 6))[:, ::2], ValueError, "C-contiguous"),
        ([[0.0] * 3] * 3, TypeError, "numpy array, not list"),
    ]:
        with pytest.raises(error, match=message):
            talvo.ibs_kernel(G, out=out)
    ro = np.empty((3, 3))
    ro.flags.writeable = False
    with pytest.raises(ValueError, match="read-only"):
        talvo.ibs_kernel(G, out=ro)
    # Overlapping an input the library reads while it writes the kernel.
    buf = np.zeros((3, 3))
    buf[:, 1] = 1
    with pytest.raises(ValueError, match="out shares memory with G"):
        talvo.ibs_kernel(buf, out=buf)
    out = np.zeros((3, 3))
    with pytest.raises(ValueError, match="out shares memory with G"):
        talvo.ibs_kernel(out.view(np.int32), out=out)      # the same bytes as codes
    big = np.ones((3, 3))
    with pytest.raises(ValueError, match="out shares memory with weights"):
        talvo.weighted_ibs_kernel(G, weights=big[0], out=big)


def test_a_kernel_too_large_says_how_large():
    with pytest.raises(MemoryError, match=r"the kernel would be 1000000000 x 1000000000 = "
                       r"1,000,000,000,000,000,000 doubles \(8,000,000,000.0 GB\)"):
        _checks.new_kernel(10**9)


def test_library_named_by_environment(monkeypatch, tmp_path):
    monkeypatch.setenv("TALVO_LIBRARY", str(tmp_path / "nowhere.so"))
    with pytest.raises(OSError, match="TALVO_LIBRARY names .*nowhere.so"):
        _library._locate()


def test_load_failure_hint_of_an_installed_package(monkeypatch, tmp_path):
    monkeypatch.setattr(_library, "_locate", lambda: str(tmp_path / "talvo.so"))
    monkeypatch.setattr(_library, "_checkout_build", lambda: None)
    with pytest.raises(OSError) as err:
        _library.library.__wrapped__()
    assert "pip install ./python" in str(err.value)
    assert "build/src" not in str(err.value) and "cmake" not in str(err.value)
