"""invert(..., uncertainty=N): each inverted sounding's spread over N re-inversions with perturbed
traces, reproducible with a seed, zero without noise, and the soundings themselves unchanged."""
import math

import numpy as np
import pytest

import vorn
from conftest import EXAMPLE, SAMPLES


def same(a, b):
    return all(np.array_equal(a[k], b[k], equal_nan=True) for k in a) and set(a) == set(b)


def test_spreads_reproducible_and_soundings_unchanged():
    plain = vorn.invert(EXAMPLE)
    a = vorn.invert(EXAMPLE, uncertainty=5, seed=4)
    b = vorn.invert(vorn.read(EXAMPLE), uncertainty=5, seed=4, threads=1)
    c = vorn.invert(EXAMPLE, uncertainty=5, seed=5, threads=3)
    assert [s.text for s in a] == [s.text for s in plain]
    assert all(s.uncertainty is None for s in plain)
    for sa, sb, sc in zip(a, b, c):
        if sa.status != 2:
            assert sa.uncertainty is None
            continue
        u = sa.uncertainty
        assert (u.trials, u.failed, u.height_sigma, u.seed) == (5, 0, 2.5, 4)
        assert same(u.characteristics, sb.uncertainty.characteristics)
        assert u.characteristics["hmF2"] != sc.uncertainty.characteristics["hmF2"]
        h = u.characteristics["hmF2"]
        assert 0 < h.std < 20 and h.q05 <= h.q95
        assert u.height.shape == u.plasma_frequency.std.shape == u.electron_density.q95.shape
        assert np.array_equal(u.electron_density.q05, sb.uncertainty.electron_density.q05, equal_nan=True)
        assert np.nanmax(u.plasma_frequency.std) > 0


def test_zero_spread_without_noise():
    out = vorn.invert(SAMPLES[-1], uncertainty=3, height_sigma=0)
    u = out[0].uncertainty
    assert u is not None and u.failed == 0
    for name, s in u.characteristics.items():
        v = out[0].characteristics[name]
        if not math.isnan(v):
            assert (s.std, s.q05, s.q95) == (0, pytest.approx(v), pytest.approx(v)), name
    assert np.nanmax(u.plasma_frequency.std) == 0


@pytest.mark.parametrize("kw", [{"uncertainty": -1}, {"uncertainty": 2.5}, {"uncertainty": 2, "height_sigma": -1},
                                {"uncertainty": 2, "seed": -3}, {"uncertainty": 2, "frequency_sigma": float("nan")}])
def test_bad_settings(kw):
    with pytest.raises(ValueError):
        vorn.invert(EXAMPLE, **kw)
