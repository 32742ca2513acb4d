"""The trace fit of a sounding: the virtual heights its profile predicts against its traces."""
import math

import numpy as np

import vorn
from conftest import EXAMPLE, SAMPLES


def test_inverted_soundings_explain_their_traces():
    out = vorn.invert([EXAMPLE] + list(SAMPLES))
    fitted = [s for s in out if s.status == 2]
    assert fitted
    for s in fitted:
        fit = s.trace_fit
        assert fit is not None
        assert 0 <= fit.km < vorn.TRACE_FIT_POOR_KM and not fit.poor
        assert set(fit.layers) <= {"E", "F1", "F2", "Ea"} and "F2" in fit.layers
        assert fit.points == sum(l.points for l in fit.layers.values())
        for name, layer in fit.layers.items():
            measured = s.traces[name].virtual_height
            assert layer.predicted.shape == measured.shape
            used = ~np.isnan(layer.predicted)
            assert used.sum() == layer.used
            misfit = np.abs(layer.predicted[used] - measured[used])
            assert math.isclose(layer.max_km, misfit.max(), rel_tol=1e-5)
            assert math.isclose(layer.median_km, float(np.median(misfit)), rel_tol=1e-5, abs_tol=1e-4)


def test_no_fit_without_a_profile_table():
    # The shared samples as they come hold no profile table; neither does a run with DHSTEP 0.
    assert all(s.trace_fit is None for s in vorn.read(SAMPLES))
    assert all(s.trace_fit is None for s in vorn.invert(EXAMPLE, dhstep=0))
