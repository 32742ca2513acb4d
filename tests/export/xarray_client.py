"""The netCDF export as a Python client uses it: xarray opens the file, one profile is selected by
time and height, and the values agree with the CSV export of the same soundings.

Usage: xarray_client.py BUILD_DIR EXAMPLE.sao   (exit 77 = skipped: xarray is not installed)
"""
import csv
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
    import xarray as xr
except ImportError as e:  # CI installs python3-xarray; a bare machine may not have it
    print(f"skipped: {e}")
    sys.exit(77)

build, example = sys.argv[1], sys.argv[2]

with tempfile.TemporaryDirectory() as d:
    out = os.path.join(d, "example-out.sao")
    subprocess.run([os.path.join(build, "vorn"), example, out, "1", "0.01"], check=True)
    nc = os.path.join(d, "day.nc")
    subprocess.run([os.path.join(build, "vorn-export"), "--format", "netcdf", "--what", "all", "-o", nc, out],
                   check=True)
    subprocess.run([os.path.join(build, "vorn-export"), "--what", "all", "-o", os.path.join(d, "day.csv"), out],
                   check=True)
    with open(os.path.join(d, "day.csv")) as f:
        chars = [r for r in csv.DictReader(f) if r["time"] == "2020-06-20T18:00:00Z"]
    with open(os.path.join(d, "day_profiles.csv")) as f:
        prof = [r for r in csv.DictReader(f) if r["sounding"] == chars[0]["sounding"]]

    with xr.open_dataset(nc) as ds:
        assert ds.attrs["Conventions"] == "CF-1.8"
        assert ds.sizes["time"] == 4, ds.sizes
        # Time decodes to datetimes, the characteristics to floats with NaN for missing values.
        assert np.datetime64("2020-06-20T18:00:00") in ds.time.values
        t0 = ds.sel(time="2020-06-20T18:00:00")
        assert t0.foF2.values == np.float32(chars[0]["foF2_MHz"]), (float(t0.foF2), chars[0]["foF2_MHz"])
        assert ds.foF2.attrs["units"] == "MHz"
        assert math.isnan(float(ds.foEa.sel(time="2020-06-20T18:00:00")))
        # The soundings in time order (the example's records are not), so that slices work.
        assert (np.diff(ds.time.values) > np.timedelta64(0)).all(), ds.time.values
        assert ds.sel(time=slice("2020-06-20T18:00", "2020-06-20T19:00")).sizes["time"] == 3
        # Coordinate variables carry no fill value (CF); time is the record dimension.
        assert "_FillValue" not in ds.time.encoding and "_FillValue" not in ds.height.encoding
        assert set(ds.encoding.get("unlimited_dims", ())) == {"time"}, ds.encoding
        # One profile on the common grid, at a height of the table itself (1 km steps).
        p = ds.plasma_frequency.sel(time="2020-06-20T18:00:00", height=250.0)
        row = next(r for r in prof if float(r["height_km"]) == 250.0)
        assert p.values == np.float32(row["plasma_frequency_MHz"]), (float(p), row)
        n = ds.electron_density.sel(time="2020-06-20T18:00:00", height=250.0)
        assert abs(float(n) / 1.238e10 - float(p) ** 2) < 1e-3 * float(p) ** 2
        # Outside the table the grid holds NaN; the whole day is one 2-D array.
        assert ds.plasma_frequency.dims == ("time", "height")
        night = ds.plasma_frequency.sel(time="2020-06-20T07:00:00")  # its table ends at 832 km
        assert math.isnan(float(night.sel(height=900.0))) and not math.isnan(float(night.sel(height=800.0)))
        # The ragged table of that sounding equals the CSV rows.
        c = ds.profile_count.values.astype(int)
        i = int(np.where(ds.time.values == np.datetime64("2020-06-20T18:00:00"))[0][0])
        h = ds.profile_height.values[c[:i].sum(): c[:i + 1].sum()]
        assert len(h) == len(prof) and all(a == np.float32(b["height_km"]) for a, b in zip(h, prof))
        layers = dict(zip(ds.trace_layer.attrs["flag_meanings"].split(), ds.trace_layer.attrs["flag_values"]))
        assert set(layers) == {"E", "F1", "F2", "Es", "Ea"}
print("ok")
