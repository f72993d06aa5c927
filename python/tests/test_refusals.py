import numpy as np
import pytest

import talvo

KERNELS = [talvo.ibs_kernel, talvo.weighted_ibs_kernel, talvo.interaction_kernel]

BAD_GENOTYPES = [
    ([0, 1, 2], ValueError, r"2-dimensional.*got shape \(3,\)"),
    (np.zeros((2, 2, 2), dtype=np.int32), ValueError, "2-dimensional"),
    (np.zeros((3, 0), dtype=np.int32), ValueError, "no markers"),
    ([["0", "1"], ["2", "1"]], TypeError, "integer genotype codes"),
    (np.ones((2, 2), dtype=bool), TypeError, r"integer genotype codes.*not bool"),
    ([[0, 2**70]], TypeError, "not object"),
    ([[0.0, np.nan], [np.nan, 1.0]], ValueError,
     r"2 missing genotype calls \(NaN, first at row 0, column 1\) among 4"),
    (np.ma.masked_equal([[0, -1], [1, 2]], -1), ValueError, "1 masked call"),
    ([[0.0, np.inf]], ValueError, r"1 infinite value \(first at row 0, column 1"),
    ([[0.0, 1.5]], ValueError, r"1 non-whole value \(first at row 0, column 1: 1.5\)"),
    ([[0, 2**31]], ValueError, "outside the 32-bit integer range"),
    (np.array([[0, 2**32 - 1]], dtype=np.uint32), ValueError, "outside the 32-bit"),
    ([[0.0, -3e9]], ValueError, "outside the 32-bit"),
]


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k.__name__)
@pytest.mark.parametrize("G, error, message", BAD_GENOTYPES)
def test_bad_genotypes_are_refused(kernel, G, error, message):
    with pytest.raises(error, match=message):
        kernel(G)


def test_codes_outside_0_to_2_are_computed_but_flagged():
    with pytest.warns(UserWarning, match=r"1 code outside 0, 1, 2 \(first at row 1, column 0: -9\)"):
        K = talvo.ibs_kernel([[0, 1], [-9, 2]])
    assert K.shape == (2, 2)


@pytest.mark.parametrize("weights, error, message", [
    ([1, 2], ValueError, r"shape \(2,\) but G has 3 markers"),
    ([[1, 2, 3]], ValueError, r"shape \(1, 3\)"),
    ([1, np.nan, 2], ValueError, r"1 missing \(NaN\) weight \(first at position 1\)"),
    ([1, 2, np.inf], ValueError, r"1 infinite weight \(first at position 2\)"),
    (["1", "2", "3"], TypeError, "must be numbers"),
    ([1, -1, 0], ValueError, "sum to zero"),
])
def test_bad_weights_are_refused(weights, error, message):
    with pytest.raises(error, match=message):
        talvo.weighted_ibs_kernel([[0, 1, 2], [1, 1, 0]], weights=weights)


def test_deriving_weights_refused_where_a_marker_sums_to_zero():
    G = [[1, 0, 2, 0], [2, 0, 1, 0]]
    with pytest.raises(ValueError, match=r"2 markers \(columns 1, 3\) have codes that sum to zero"):
        talvo.weighted_ibs_kernel(G)
    K, _ = talvo.weighted_ibs_kernel(G, weights=[1, 1, 1, 1])
    assert np.isfinite(K).all()


def test_library_named_by_environment(monkeypatch, tmp_path):
    from talvo import _library
    monkeypatch.setenv("TALVO_LIBRARY", str(tmp_path / "nowhere.so"))
    with pytest.raises(OSError, match="TALVO_LIBRARY names .*nowhere.so"):
        _library._locate()
