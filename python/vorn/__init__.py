"""Read, invert, analyse and plot ionospheric soundings stored as SAO records.

    import vorn
    day = vorn.read("day.sao")              # list of Sounding, any SAO format version 0-5
    inverted = vorn.invert("day.sao")       # one run of the inversion, as the vorn program does it
    vorn.write("day-out.sao", inverted)     # the same bytes as `vorn day.sao day-out.sao 1 0.01`
    ds = vorn.to_xarray(inverted)           # xarray.Dataset, the layout of the netCDF export
    vorn.plot_day(inverted)                 # matplotlib pictures

The inversion reads the data files SUNSPT.ASC and URSI11..URSI22 (.ASC or .BIN) from the working
directory or a folder of the VORN_DATA environment variable (':'-separated); the tables TECCOF
and B0B1DT ship with the package and are found after those folders, and so is the data folder
of an installation (share/vorn).
"""
from __future__ import annotations

import functools
import math
import os
import re
import types
import warnings
from collections import namedtuple
from datetime import datetime, timezone

import numpy as np

from . import _vorn

__version__ = "0.1.0"
__all__ = [
    "read", "write", "invert", "to_xarray", "plot", "plot_day", "Sounding", "Trace", "Profile",
    "QPChain", "SaoError", "SaoWarning", "DataFileWarning", "CHARACTERISTICS", "UNITS", "Inverted",
]

# The tables shipped in the package folder, and in an installed package the data folder of the
# installed programs, are found after the user's own data folders.
def _data_folders():
    here = os.path.dirname(os.path.abspath(__file__))
    folders = [here]
    try:
        from ._installed import DATA_RELDIR
        folders.append(os.path.normpath(os.path.join(here, DATA_RELDIR)))
    except ImportError:  # the build tree
        pass
    return [f for f in folders if os.path.isdir(f)]


_env = [p for p in os.environ.get("VORN_DATA", "").split(":") if p]
os.environ["VORN_DATA"] = ":".join(_env + [f for f in _data_folders() if f not in _env])


class SaoError(Exception):
    """A fault in an SAO input that stops the reading or the run.

    Attributes: ``file``, ``record`` (1-based record number), ``line`` (the last line read),
    ``reason`` (what was wrong) and ``soundings`` (what was read or inverted before the fault).
    """

    def __init__(self, reason, file=None, record=None, line=None, soundings=()):
        self.reason = reason
        self.file = file
        self.record = record
        self.line = line
        self.soundings = list(soundings)
        where = ", ".join(x for x in (
            file, None if record is None else f"record {record}",
            None if line is None else f"line {line}") if x)
        super().__init__(f"{where}: {reason}" if where else reason)


class SaoWarning(UserWarning):
    """Input was lost but the reading or the run went on (damaged index lines skipped, a record
    cut by the end of the file, an unusable record passed through with ``keep_going``)."""


class DataFileWarning(UserWarning):
    """A message of the inversion about its data files (for example a missing table)."""


Trace = namedtuple("Trace", "frequency virtual_height")
Trace.__doc__ = "A scaled O-mode trace: frequencies (MHz) and virtual heights (km), numpy float32."
Profile = namedtuple("Profile", "height plasma_frequency electron_density")
Profile.__doc__ = ("A profile table: true heights (km), plasma frequencies (MHz) and electron "
                   "densities (m-3, 1.238e10 f^2), numpy arrays.")
QPChain = namedtuple("QPChain", "lower_radius upper_radius A B C max_rel_error earth_radius")
QPChain.__doc__ = ("Quasi-parabolic segments, fN^2 = A/r^2 + B/r + C between two geocentric radii "
                   "(km); A in MHz2 km2, B in MHz2 km, C in MHz2; numpy float64 arrays, one "
                   "element per segment; earth_radius (km) the radius the chain is based on.")

_DEFS = _vorn.characteristic_defs()
CHARACTERISTICS = tuple(d.name for d in _DEFS)
"""Names of the characteristics, in the order of the export."""
UNITS = types.MappingProxyType({d.name: d.units for d in _DEFS})
"""Units of each characteristic (UDUNITS spelling: "MHz", "km", "1e16 m-2", "1")."""
LONG_NAMES = types.MappingProxyType({d.name: d.long_name for d in _DEFS})

_LAYERS = ("E", "F1", "F2", "Es", "Ea")


class Inverted(list):
    """The soundings :func:`invert` returns (a list), with ``outcome``: a dict of ``records``
    (written), ``with_profile`` (status 2 and a profile table), ``without_profile`` and ``why``
    (the records without a profile by reason, e.g. ``{"status 0: no usable trace data": 3}``),
    counted as the vorn program and ``vorn batch`` count them."""

    def __init__(self, soundings, outcome):
        super().__init__(soundings)
        self.outcome = outcome


def _frozen(a):
    a = np.asarray(a)
    a.flags.writeable = False
    return a


class Sounding:
    """One sounding (one SAO record), read-only.

    Attributes:
        file, record     the file it was read from and its record number there (1-based)
        station          station code ("" when the record names none)
        latitude, longitude   degrees north, degrees east (group 1)
        gyrofrequency, dip    MHz, degrees (group 1)
        time             UT as a timezone-aware datetime; None when the preface gives none
        version          SAO format version of the record
        characteristics  name -> value (float; NaN when missing); see ``units``
        units            name -> unit of the characteristic
        status_words     the 20 analysis flags of group 5 (numpy int, -1 when absent)
        status           status word 2 (2 = profile inverted)
        traces           layer ("E", "F1", "F2", "Es", "Ea") -> Trace(frequency, virtual_height)
        profile          Profile(height, plasma_frequency, electron_density), None without a table
        ea_profile       the Ea-layer table as a Profile, None without one
        qp               QPChain, None without a quasi-parabolic chain
        text             the record as SAO text
    """

    units = UNITS

    def __init__(self, text, record=None, batch=None):
        self._text = text
        self._values = record
        self._batch = batch

    @property
    def _rec(self):
        # Soundings of one inversion take their values from one reading of the output, made
        # when the first of them is looked at.
        if self._values is None:
            self._batch.extract()
        return self._values

    def __repr__(self):
        t = self.time.strftime("%Y-%m-%dT%H:%M:%SZ") if self.time else "no time"
        return (f"<vorn.Sounding {self.station or '?'} {t} v{self.version} "
                f"foF2={self.characteristics['foF2']:.3f} MHz>")

    file = property(lambda self: self._rec.source)
    record = property(lambda self: self._rec.record)
    station = property(lambda self: self._rec.station)
    latitude = property(lambda self: float(self._rec.latitude))
    longitude = property(lambda self: float(self._rec.longitude))
    gyrofrequency = property(lambda self: float(self._rec.gyrofrequency))
    dip = property(lambda self: float(self._rec.dip))
    version = property(lambda self: self._rec.version)
    text = property(lambda self: self._text)

    @functools.cached_property
    def time(self):
        t = self._rec.time
        return None if t is None else datetime(*t, tzinfo=timezone.utc)

    @functools.cached_property
    def characteristics(self):
        values = self._rec.characteristics
        return types.MappingProxyType({n: float(v) for n, v in zip(CHARACTERISTICS, values)})

    @functools.cached_property
    def status_words(self):
        return _frozen(self._rec.status_words)

    @property
    def status(self):
        return int(self.status_words[1])

    @functools.cached_property
    def traces(self):
        return types.MappingProxyType(
            {layer: Trace(_frozen(f), _frozen(h)) for layer, f, h in self._rec.traces})

    @staticmethod
    def _table(h, f):
        if len(h) == 0:
            return None
        return Profile(_frozen(h), _frozen(f),
                       _frozen(1.238e10 * f.astype(np.float64) ** 2))

    @functools.cached_property
    def profile(self):
        return self._table(*self._rec.profile)

    @functools.cached_property
    def ea_profile(self):
        return self._table(*self._rec.ea_profile)

    @functools.cached_property
    def qp(self):
        q = self._rec.qp
        if len(q) == 0:
            return None
        return QPChain(*(_frozen(q[:, j]) for j in range(6)), float(self._rec.qp_earth_radius))


def _check_input(path):
    if not os.path.exists(path):
        raise FileNotFoundError(2, os.strerror(2), path)
    if os.path.isdir(path):
        raise IsADirectoryError(21, os.strerror(21), path)


def _soundings(path, text=None):
    recs, texts, lost, fault, frec, fline = _vorn.read(path, text)
    for m in lost:
        warnings.warn(m, SaoWarning, stacklevel=3)
    out = [Sounding(t.decode("latin-1"), r) for r, t in zip(recs, texts)]
    return out, (fault, frec, fline)


class _Batch:
    """The soundings of one inversion output, whose values are read on first use."""

    def __init__(self, label, output, ends):
        self.label = label
        self.output = output
        starts = [0] + list(ends[:-1])
        text = output.decode("latin-1")
        self.soundings = [Sounding(text[a:b], batch=self) for a, b in zip(starts, ends)]

    def extract(self):
        recs = _vorn.read(self.label, self.output, False)[0]
        if len(recs) != len(self.soundings):
            raise RuntimeError(f"{self.label}: the output holds {len(recs)} records, "
                               f"the run wrote {len(self.soundings)}")
        for s, r in zip(self.soundings, recs):
            s._values = r
            s._batch = None


def read(path):
    """Read every sounding of an SAO file (format versions 0 to 5).

    Returns a list of :class:`Sounding`. A record with a formatting error raises
    :class:`SaoError` (its ``soundings`` hold the records before it); input skipped or cut on the
    way gives a :class:`SaoWarning`; a missing file raises ``FileNotFoundError``.
    """
    path = os.fspath(path)
    _check_input(path)
    out, (fault, frec, fline) = _soundings(path)
    if fault:
        raise SaoError(fault, path, frec, fline, out)
    return out


def write(path, soundings):
    """Write soundings to an SAO file, each record as it was read or inverted.

    ``write(path, invert(src))`` gives the same bytes as the vorn program's output for ``src``.
    """
    data = "".join(s.text for s in soundings).encode("latin-1")
    with open(os.fspath(path), "wb") as f:
        f.write(data)


# The driver's fault reports: "vorn: <file>, record <n>, line <l>: <why>".
_REPORT = re.compile(r"^vorn: (.*), record (\d+), line (\d+): (.*)$")


def invert(path_or_soundings, dhstep=1.0, qptol=0.01, keep_going=False):
    """Invert soundings into electron-density profiles, exactly as the vorn program does.

    ``path_or_soundings`` is an SAO file name or a sequence of :class:`Sounding` (their records
    are inverted in order, as one file). ``dhstep`` is the height step of the profile table
    (km; 0 = no table, else clamped to 1..100), ``qptol`` the tolerance of the quasi-parabolic
    fit (0 = no fit, else clamped to 0.001..1), ``keep_going`` passes an unusable record through
    unchanged (with a :class:`SaoWarning`) instead of stopping.

    Each call is one run of its own; the interpreter lock is released while it works, so calls
    from several threads run in parallel. Returns the inverted soundings (format version 5), a
    list whose ``outcome`` counts the records with a profile and without one (:class:`Inverted`).
    A fault that stops the run raises :class:`SaoError`, whose ``soundings`` hold the records
    inverted before it; the inversion's data-file messages are :class:`DataFileWarning`.
    """
    if isinstance(path_or_soundings, (str, bytes, os.PathLike)):
        label = os.fsdecode(path_or_soundings)
        _check_input(label)
        result = _vorn.run(label, False, label, repr(float(dhstep)), repr(float(qptol)),
                           bool(keep_going))
    else:
        soundings = list(path_or_soundings)
        # Faults name the file only when the soundings are that file's records, in order.
        files = {s.file for s in soundings}
        whole = len(files) == 1 and [s.record for s in soundings] == list(range(1, len(soundings) + 1))
        label = files.pop() if whole else "<soundings>"
        text = "".join(s.text for s in soundings).encode("latin-1")
        result = _vorn.run(text, True, label, repr(float(dhstep)), repr(float(qptol)),
                           bool(keep_going))
    # A run that lost input but went on to the end (status 1 without a stop) has said so in a
    # report, which becomes a warning.
    output, ends, status, gotrec, records, console, reports, outcome = result
    for line in console.splitlines():
        if line.strip():
            warnings.warn(line.strip(), DataFileWarning, stacklevel=2)
    out = _Batch(label, output, ends).soundings
    stop = None
    for line in reports.splitlines():
        m = _REPORT.match(line)
        if m and line.endswith("the run stops here") and stop is None:
            stop = SaoError(m.group(4).removesuffix("; the run stops here"), m.group(1),
                            int(m.group(2)), int(m.group(3)), out)
        elif line.strip():
            warnings.warn(line.removeprefix("vorn: "), SaoWarning, stacklevel=2)
    if stop is not None:
        raise stop
    if not gotrec:
        # As the program keeps no output when no record was read to its end.
        warnings.warn(f"{label}: no complete record in the input; nothing is kept", SaoWarning,
                      stacklevel=2)
        return Inverted([], outcome)
    return Inverted(out, outcome)


def to_xarray(soundings, grid=1.0):
    """The soundings as an ``xarray.Dataset`` with the variables, units and layout of the netCDF
    export: characteristics on ``time``, profiles on a common height grid of step ``grid`` km
    (``plasma_frequency`` and ``electron_density`` on ``time`` x ``height``), the tables, QP
    segments and traces as contiguous ragged arrays with their counts per sounding."""
    from ._xarray import to_xarray as impl
    return impl(soundings, grid)


def plot(sounding, ax=None):
    """One sounding with matplotlib, as vorn-plot draws it: the virtual-height traces of each layer,
    the true-height profile (paler above hmF2, where it is the model topside), the quasi-parabolic
    segments, the layer peaks and a box of the sounding's values. Returns the axes."""
    from ._plot import plot as impl
    return impl(sounding, ax)


def plot_day(soundings, ax=None, density=False):
    """A day of soundings with matplotlib, as vorn-plot --day draws it: the height-time image of
    the plasma frequency (``density=True``: electron density, log scale), white where there is no
    data and grey where a sounding has no profile, and foF2 and hmF2 against time under it.
    ``ax`` is None (a new figure) or three axes (image, foF2, hmF2). Returns those three axes."""
    from ._plot import plot_day as impl
    return impl(soundings, ax, density)
