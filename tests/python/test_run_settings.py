"""invert()'s dhstep and qptol are read as the command line reads DHSTEP and QPTOL."""
import pytest

import vorn
from conftest import EXAMPLE


@pytest.mark.parametrize("settings", [{"dhstep": float("nan")}, {"dhstep": float("inf")},
                                      {"qptol": float("-inf")}, {"qptol": float("nan")}], ids=str)
def test_non_finite_settings_are_refused(settings):
    with pytest.raises(ValueError, match="is not a finite number"):
        vorn.invert(EXAMPLE, **settings)


def test_finite_settings_are_clamped_as_on_the_command_line():
    def table(s):
        return [round(float(h), 3) for h in s.profile.height]

    clamped = vorn.invert(EXAMPLE, dhstep=100, qptol=1)
    for dhstep, qptol in [(250, 5), (1e300, 1e300)]:
        out = vorn.invert(EXAMPLE, dhstep=dhstep, qptol=qptol)
        assert [table(s) for s in out] == [table(s) for s in clamped]
