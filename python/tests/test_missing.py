import warnings

import numpy as np
import pytest

import naive
import talvo

M = np.nan
# Marker columns and the code each missing call becomes: the mean of the
# called codes rounded to the nearest code, ties to the larger.
FILLS = [
    ([0, 1, M], 1),          # 0.5: the tie goes up
    ([0, 0, 1, M], 0),       # 1/3
    ([1, 2, M, M], 2),       # 1.5: up
    ([1, 2, 2, M], 2),       # 5/3
    ([0, 1, 1, M], 1),       # 2/3
    ([0, 0, 0, M], 0),
]


def with_missing(columns):
    """One genotype matrix holding the columns side by side (padded with
    called 1s to the same length), plus a second copy filled as FILLS says."""
    n = max(len(c) for c, _ in columns)
    G = np.ones((n, len(columns)))
    filled = G.copy()
    for k, (col, fill) in enumerate(columns):
        G[:len(col), k] = col
        filled[:len(col), k] = [fill if np.isnan(v) else v for v in col]
    return G, filled


def test_mean_fills_each_missing_call_with_its_markers_rounded_mean():
    G, filled = with_missing(FILLS)
    with pytest.warns(talvo.MissingCallsWarning) as caught:
        K = talvo.interaction_kernel(G, missing="mean")
    assert K.tobytes() == talvo.interaction_kernel(filled).tobytes()
    record = caught[0].message.record
    assert record == talvo.MissingCalls("mean", 7, (0, 1, 2, 3, 4, 5), ())
    assert "G has 7 missing calls at 6 markers (0, 1, 2, 3, 4, 5): filled" in str(caught[0].message)
    # With codes="any" the same integer rounding: -0.5 goes up to 0.
    G = np.array([[-1.0, 0], [0, 1], [M, 2]])
    with pytest.warns(talvo.MissingCallsWarning):
        K = talvo.ibs_kernel(G, missing="mean", codes="any")
    assert K.tobytes() == talvo.ibs_kernel([[-1, 0], [0, 1], [0, 2]], codes="any").tobytes()


def test_drop_leaves_out_the_markers_with_missing_calls():
    G = naive.random_genotypes(n=7, m=9, seed=8).astype(float)
    G[[1, 4, 4], [2, 2, 6]] = M
    kept = [0, 1, 3, 4, 5, 7, 8]
    with pytest.warns(talvo.MissingCallsWarning) as caught:
        K, w = talvo.weighted_ibs_kernel(G, missing="drop")
    want_K, want_w = talvo.weighted_ibs_kernel(G[:, kept])
    assert K.tobytes() == want_K.tobytes() and w.tobytes() == want_w.tobytes()
    assert caught[0].message.record == talvo.MissingCalls("drop", 3, (2, 6), (2, 6))
    assert "those markers were left out (missing=\"drop\"), 7 markers kept" in str(caught[0].message)
    # Supplied weights are one per column of G; those of the kept markers are used.
    weights = np.arange(1.0, 10.0)
    with pytest.warns(talvo.MissingCallsWarning):
        K, w = talvo.weighted_ibs_kernel(G, weights=weights, missing="drop")
    assert w.tolist() == weights[kept].tolist()
    assert K.tobytes() == talvo.weighted_ibs_kernel(G[:, kept], weights=weights[kept])[0].tobytes()


def test_every_way_of_marking_missing_calls_is_read_alike():
    pd = pytest.importorskip("pandas")
    G = naive.random_genotypes(n=5, m=4, seed=9)
    where = np.zeros(G.shape, dtype=bool)
    where[[0, 3], [1, 1]] = True
    nan = G.astype(float)
    nan[where] = M
    masked = np.ma.masked_array(np.where(where, -9, G), mask=where)   # -9 under the mask is not read
    nullable = pd.DataFrame(G).astype("Int64").mask(where)
    objects = G.astype(object)
    objects[0, 1], objects[3, 1] = None, pd.NA
    want = None
    for G_missing in (nan, masked, nullable, objects):
        with pytest.warns(talvo.MissingCallsWarning) as caught:
            K = np.asarray(talvo.ibs_kernel(G_missing, missing="mean"))
        assert caught[0].message.record == talvo.MissingCalls("mean", 2, (1,), ())
        want = K if want is None else want
        assert K.tobytes() == want.tobytes()


def test_policies_that_cannot_go_on_say_why():
    G = [[0, M, 1], [1, M, M]]
    with pytest.raises(ValueError, match=r"^1 marker \(1\) has no called individual, so "
                       r"missing=\"mean\" has no mean code .* missing=\"drop\""):
        talvo.ibs_kernel(G, missing="mean")
    with pytest.raises(ValueError, match=r"^every marker of G has a missing call \(2 calls in all\)"):
        talvo.ibs_kernel([[M, 1], [0, M]], missing="drop")


def test_no_warning_without_missing_calls():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        talvo.ibs_kernel(np.array([[0.0, 1.0], [2.0, 1.0]]), missing="mean")
        talvo.ibs_kernel(np.ma.masked_array([[0, 1], [2, 1]]), missing="drop")


def test_warning_points_at_the_callers_line():
    with pytest.warns(talvo.MissingCallsWarning) as caught:
        talvo.ibs_kernel([[0, M], [1, 2]], missing="drop")
    assert caught[0].filename == __file__
    assert issubclass(talvo.MissingCallsWarning, UserWarning)
