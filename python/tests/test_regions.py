import functools

import numpy as np
import pytest

import naive
import talvo


@pytest.mark.parametrize("kernel", [
    talvo.ibs_kernel,
    talvo.interaction_kernel,
    talvo.weighted_ibs_kernel,
], ids=lambda k: k.__name__)
def test_threads_give_the_results_of_serial_calls(kernel):
    # Regions of different shapes, so that results landing in the wrong
    # place would show.
    regions = [naive.random_genotypes(n=30 + 7 * r, m=20 + 13 * r, seed=r) for r in range(12)]
    serial = [kernel(G) for G in regions]
    threaded = talvo.kernels_by_region(regions, kernel, workers=4)
    assert len(threaded) == len(serial)
    for got, want in zip(threaded, serial):
        got, want = (got, want) if isinstance(want, tuple) else ((got,), (want,))
        for g, w in zip(got, want):
            assert g.tobytes() == w.tobytes()


def test_per_region_arguments_and_errors():
    regions = [naive.random_genotypes(n=6, m=5, seed=r) for r in range(3)]
    uniform = functools.partial(talvo.weighted_ibs_kernel, weights=np.ones(5))
    for K, w in talvo.kernels_by_region(regions, uniform, workers=2):
        assert (w == 1.0).all()
    regions[1] = regions[1].astype(float)
    regions[1][2, 3] = np.nan
    with pytest.raises(ValueError, match=r"^region 1: G has 1 missing call at 1 marker \(3\)"):
        talvo.kernels_by_region(regions, workers=2)
    named = {"BRCA2": regions[0], "TP53": regions[1]}
    with pytest.raises(ValueError, match=r"^region 'TP53': G has 1 missing call"):
        talvo.kernels_by_region(named, workers=1)
    with pytest.warns(talvo.MissingCallsWarning):
        kernels = talvo.kernels_by_region(named, functools.partial(talvo.ibs_kernel, missing="drop"))
    assert [K.shape for K in kernels] == [(6, 6), (6, 6)]


@pytest.mark.parametrize("workers", [0, -1, 2.0, True])
def test_bad_workers_are_refused_as_scans_refuse_them(workers):
    with pytest.raises(ValueError, match="workers must be a positive whole number"):
        talvo.kernels_by_region([naive.random_genotypes(n=3, m=2, seed=0)], workers=workers)
    with pytest.raises(ValueError, match="workers must be a positive whole number"):
        talvo.scan_regions("no/such/fileset", window=5, FUN=len, workers=workers)
