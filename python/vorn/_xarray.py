"""Soundings as an xarray.Dataset in the layout of the netCDF export (docs/export-schema.md)."""
import numpy as np
import xarray as xr

from . import _vorn, CHARACTERISTICS, UNITS, LONG_NAMES, _DENSITY_PER_MHZ2

_LAYER_CODES = {"E": 1, "F1": 2, "F2": 3, "Es": 4, "Ea": 5}


def _density(f):
    f = np.asarray(f, dtype=np.float64)
    return (_DENSITY_PER_MHZ2 * f * f).astype(np.float32)


def _var(dims, values, units, long_name, standard_name=None, **attrs):
    a = {"units": units, "long_name": long_name}
    if standard_name:
        a["standard_name"] = standard_name
    a.update(attrs)
    return xr.Variable(dims, values, a)


def to_xarray(soundings, grid=1.0, keep_order=False):
    soundings = list(soundings)
    if not keep_order:
        # By station, then time, as the export writes them (those without a time last).
        soundings.sort(key=lambda s: (s.station, s.time is None, s.time.timestamp() if s.time else 0.0))
    recs = [s._rec for s in soundings]
    n = len(recs)
    f32 = lambda x: np.asarray(x, dtype=np.float32)
    i32 = lambda x: np.asarray(x, dtype=np.int32)
    f64 = lambda x: np.asarray(x, dtype=np.float64)
    cat32 = lambda parts: np.concatenate([f32(p) for p in parts]) if parts else np.zeros(0, np.float32)
    cat64 = lambda parts: np.concatenate([f64(p) for p in parts]) if parts else np.zeros(0, np.float64)

    secs = f64([r.unix_seconds for r in recs])
    time = np.full(n, np.datetime64("NaT"), dtype="datetime64[ns]")
    ok = np.isfinite(secs)
    time[ok] = (secs[ok] * 1e9).astype("int64").astype("datetime64[ns]")
    lat = f32([r.latitude for r in recs])
    lon = f32([r.longitude for r in recs])

    coords = {
        "time": _var("time", time, None, "time (UT)", "time", axis="T"),
        "latitude": _var("time", lat, "degrees_north", "station latitude", "latitude"),
        "longitude": _var("time", lon, "degrees_east", "station longitude", "longitude"),
    }
    del coords["time"].attrs["units"]
    coords["time"].encoding = {"units": "seconds since 1970-01-01 00:00:00", "calendar": "standard"}

    v = {}
    v["station"] = _var("time", np.array([r.station for r in recs], dtype=object), "1", "station code")
    v["file"] = _var("time", np.array([r.source for r in recs], dtype=object), "1", "input file")
    v["record"] = _var("time", i32([r.record for r in recs]), "1", "record number in the input file")
    v["format_version"] = _var("time", i32([r.version for r in recs]), "1", "format version of the record")
    words = np.array([r.status_words for r in recs], dtype=np.int32).reshape(n, 20)
    v["status"] = _var("time", words[:, 1].copy(), "1", "inversion status (2 = profile inverted)")
    v["status_words"] = _var(("time", "status_word"), words, "1", "status words 1-20 (analysis flags)")
    for name in ("status", "status_words"):
        v[name].encoding = {"_FillValue": np.int32(-1)}
    chars = np.array([r.characteristics for r in recs], dtype=np.float32).reshape(n, len(CHARACTERISTICS))
    for k, name in enumerate(CHARACTERISTICS):
        v[name] = _var("time", chars[:, k].copy(), UNITS[name], LONG_NAMES[name])
        v[name].encoding = {"coordinates": "time latitude longitude"}

    # The trace fit; whole numbers are floats here with NaN where missing, written as int with
    # the fill value -1 (as an opened export file gives them).
    defs = _vorn.trace_fit_defs()
    fits = np.array([r.trace_fit_values for r in recs], dtype=np.float32).reshape(n, len(defs))
    for k, (_, name, units, long_name, count) in enumerate(defs):
        extra = {}
        if name == "trace_fit_poor":
            extra = {"flag_values": np.array([0, 1], np.int32),
                     "flag_meanings": "explained_by_profile poor_trace_fit"}
        v[name] = _var("time", fits[:, k].copy(), units, long_name, **extra)
        v[name].encoding = {"coordinates": "time latitude longitude"}
        if count:
            v[name].encoding.update(dtype="int32", _FillValue=np.int32(-1))

    heights, fgrid = _vorn.grid_profiles(recs, float(grid))
    coords["height"] = _var("height", heights, "km", "true height", "altitude", positive="up", axis="Z")
    v["plasma_frequency"] = _var(("time", "height"), fgrid, "MHz",
                                 "plasma frequency on the common height grid (NaN outside the profile)")
    v["electron_density"] = _var(("time", "height"), _density(fgrid), "m-3",
                                 "electron density on the common height grid (NaN outside the profile)")

    prof = [r.profile for r in recs]
    v["profile_count"] = _var("time", i32([len(h) for h, _ in prof]), "1",
                              "number of profile-table points of the sounding", sample_dimension="profile_point")
    pf = cat32([f for _, f in prof])
    v["profile_height"] = _var("profile_point", cat32([h for h, _ in prof]), "km",
                               "true height of the profile table", "altitude", positive="up")
    v["profile_plasma_frequency"] = _var("profile_point", pf, "MHz", "plasma frequency of the profile table")
    v["profile_electron_density"] = _var("profile_point", _density(pf), "m-3",
                                         "electron density of the profile table")
    ea = [r.ea_profile for r in recs]
    v["ea_count"] = _var("time", i32([len(h) for h, _ in ea]), "1", "number of Ea-table points of the sounding",
                         sample_dimension="ea_point")
    ef = cat32([f for _, f in ea])
    v["ea_height"] = _var("ea_point", cat32([h for h, _ in ea]), "km", "true height of the Ea table", "altitude",
                          positive="up")
    v["ea_plasma_frequency"] = _var("ea_point", ef, "MHz", "plasma frequency of the Ea table")
    v["ea_electron_density"] = _var("ea_point", _density(ef), "m-3", "electron density of the Ea table")

    qp = [r.qp for r in recs]
    v["qp_count"] = _var("time", i32([len(q) for q in qp]), "1", "number of quasi-parabolic segments of the sounding",
                         sample_dimension="qp_segment")
    q = np.concatenate(qp) if qp else np.zeros((0, 6))
    for k, (name, units, long_name) in enumerate((
            ("qp_lower_radius", "km", "geocentric radius of the segment's lower boundary"),
            ("qp_upper_radius", "km", "geocentric radius of the segment's upper boundary"),
            ("qp_A", "MHz2 km2", "coefficient A of fN^2 = A/r^2 + B/r + C"),
            ("qp_B", "MHz2 km", "coefficient B of fN^2 = A/r^2 + B/r + C"),
            ("qp_C", "MHz2", "coefficient C of fN^2 = A/r^2 + B/r + C"),
            ("qp_max_rel_error", "1", "largest relative error of the segment in fN^2"))):
        v[name] = _var("qp_segment", f64(q[:, k]), units, long_name)
    v["qp_earth_radius"] = _var("time", f64([r.qp_earth_radius for r in recs]), "km",
                                "Earth radius the segment radii are based on")
    codes = {None: 0, "profile": 1, "writer": 2}
    v["qp_origin"] = _var("time", np.array([codes[s.qp_origin] for s in soundings], np.int8), "1",
                          "who made the quasi-parabolic chain", flag_values=np.array([0, 1, 2], np.int8),
                          flag_meanings="no_chain record_profile writing_system",
                          comment="record_profile: the chain of the record's own profile (a vorn record whose "
                                  "chain reproduces its profile table); writing_system: a chain the system that "
                                  "wrote the record made, left as read")

    traces = [r.traces for r in recs]
    v["trace_count"] = _var("time", i32([sum(len(f) for _, f, _ in t) for t in traces]), "1",
                            "number of trace points of the sounding", sample_dimension="trace_point")
    flat = [x for t in traces for x in t]
    v["trace_layer"] = _var(
        "trace_point",
        np.concatenate([np.full(len(f), _LAYER_CODES[l], np.int8) for l, f, _ in flat]) if flat
        else np.zeros(0, np.int8),
        "1", "layer of the trace point (ordinary wave)",
        flag_values=np.array([1, 2, 3, 4, 5], np.int8), flag_meanings="E F1 F2 Es Ea")
    v["trace_frequency"] = _var("trace_point", cat32([f for _, f, _ in flat]), "MHz",
                                "sounding frequency of the trace point")
    v["trace_virtual_height"] = _var("trace_point", cat32([h for _, _, h in flat]), "km",
                                     "virtual height of the trace point")
    v["trace_predicted_virtual_height"] = _var(
        "trace_point", cat32([r.trace_predicted for r in recs]), "km",
        "virtual height the profile predicts at the trace point (ordinary wave; NaN where the "
        "profile does not reflect it, for Es and without a profile table)")

    attrs = {
        "Conventions": "CF-1.8",
        "title": "Ionospheric soundings: scaled characteristics, traces and electron-density profiles",
        "source": "vorn (Python)",
        "station": " ".join(dict.fromkeys(r.station for r in recs if r.station)),
    }
    if np.isfinite(lat).any():
        attrs.update(geospatial_lat_min=np.nanmin(lat), geospatial_lat_max=np.nanmax(lat),
                     geospatial_lon_min=np.nanmin(lon), geospatial_lon_max=np.nanmax(lon))
        if attrs["geospatial_lat_min"] == attrs["geospatial_lat_max"] and \
                attrs["geospatial_lon_min"] == attrs["geospatial_lon_max"]:
            attrs.update(station_latitude=attrs["geospatial_lat_min"],
                         station_longitude=attrs["geospatial_lon_min"])
    if ok.any():
        fmt = lambda t: np.datetime_as_string(t, unit="s") + "Z"
        attrs.update(time_coverage_start=fmt(time[ok].min()), time_coverage_end=fmt(time[ok].max()))
    return xr.Dataset(v, coords=coords, attrs=attrs)
