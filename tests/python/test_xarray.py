"""to_xarray: the values of the SAO groups in the layout of the netCDF export."""
import subprocess

import numpy as np
import pytest

import vorn
from conftest import BUILD, EXAMPLE, SAMPLES


@pytest.fixture(scope="module")
def inverted():
    return vorn.invert(EXAMPLE) + vorn.invert(SAMPLES[0])


def test_values_equal_the_sao_groups(inverted):
    ds = vorn.to_xarray(inverted, keep_order=True)
    n = len(inverted)
    assert ds.sizes["time"] == n and ds.sizes["status_word"] == 20
    for name in vorn.CHARACTERISTICS:
        assert ds[name].attrs["units"] == vorn.UNITS[name]
        np.testing.assert_array_equal(ds[name].values, np.float32([s.characteristics[name] for s in inverted]))
    np.testing.assert_array_equal(ds.status.values, [s.status for s in inverted])
    assert list(ds.station.values) == [s.station for s in inverted]
    assert ds.time.values[0] == np.datetime64(inverted[0].time.replace(tzinfo=None))
    # Ragged tables: sounding i's points follow the counts before it.
    starts = np.concatenate([[0], np.cumsum(ds.profile_count.values)])
    for i, s in enumerate(inverted):
        sl = slice(starts[i], starts[i + 1])
        np.testing.assert_array_equal(ds.profile_height.values[sl], s.profile.height)
        np.testing.assert_array_equal(ds.profile_plasma_frequency.values[sl], s.profile.plasma_frequency)
    np.testing.assert_array_equal(ds.qp_A.values, np.concatenate([s.qp.A for s in inverted]))
    assert ds.trace_count.values.sum() == sum(len(t.frequency) for s in inverted for t in s.traces.values())
    # The common grid holds each table's own values at the table's whole-kilometre heights.
    s = inverted[0]
    on_grid = np.isin(s.profile.height, ds.height.values)
    got = ds.plasma_frequency.isel(time=0).sel(height=s.profile.height[on_grid]).values
    np.testing.assert_allclose(got, s.profile.plasma_frequency[on_grid], rtol=1e-6)
    assert np.isnan(ds.plasma_frequency.isel(time=0).sel(height=ds.height.values.max())).item() or \
        s.profile.height.max() >= ds.height.values.max()


def test_same_as_the_netcdf_export(inverted, tmp_path):
    xr = pytest.importorskip("xarray")
    export = BUILD / "vorn-export"
    if not export.exists():
        pytest.skip("no vorn-export in this build")
    vorn.write(tmp_path / "in.sao", inverted)
    subprocess.run([str(export), "--format", "netcdf", "--what", "all", "-o", str(tmp_path / "x.nc"),
                    str(tmp_path / "in.sao")], check=True)
    mine = vorn.to_xarray(vorn.read(tmp_path / "in.sao"))
    with xr.open_dataset(tmp_path / "x.nc") as nc:
        assert set(nc.variables) == set(mine.variables)
        assert set(nc.coords) == set(mine.coords)
        for k in nc.variables:
            a, b = nc[k], mine[k]
            assert a.dims == b.dims, k
            assert a.attrs.keys() == b.attrs.keys(), k
            for key in a.attrs:
                assert np.array_equal(a.attrs[key], b.attrs[key]), (k, key)
            if a.dtype.kind == "O":
                assert list(a.values) == list(b.values), k
            else:  # integers with a fill value open as floats
                np.testing.assert_array_equal(a.values, b.values, err_msg=k)
        assert {k: v for k, v in nc.attrs.items() if k not in ("source", "history")} == \
            {k: v for k, v in mine.attrs.items() if k != "source"}
