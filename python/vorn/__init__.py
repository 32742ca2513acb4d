"""Read, invert, analyse and plot ionospheric soundings stored as SAO records.

    import vorn
    day = vorn.read("day.sao")              # list of Sounding, any SAO format version 0-5
    for s in vorn.iter_read("year.sao"): ...  # one by one, in constant memory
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
import os
import re
import types
import warnings
from collections import namedtuple
from collections.abc import Iterable, Mapping
from datetime import datetime, timezone

import numpy as np

from . import _vorn

__version__ = "0.1.0"
__all__ = [
    "read", "iter_read", "write", "invert", "to_xarray", "plot", "plot_day", "Sounding", "Trace",
    "Profile", "QPChain", "SaoError", "SaoWarning", "DataFileWarning", "CHARACTERISTICS", "UNITS",
    "Inverted", "Run", "TraceFit", "LayerFit", "TRACE_FIT_POOR_KM",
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
# Electron density from plasma frequency: N = 1.238e10 * f^2 per cubic metre, f in MHz (the
# factor of the C++ side, so that both give the same densities).
_DENSITY_PER_MHZ2 = 1.238e10

Profile = namedtuple("Profile", "height plasma_frequency electron_density")
Profile.__doc__ = ("A profile table: true heights (km), plasma frequencies (MHz) and electron "
                   "densities (m-3, 1.238e10 f^2), numpy arrays.")
QPChain = namedtuple("QPChain", "lower_radius upper_radius A B C max_rel_error earth_radius")
QPChain.__doc__ = ("Quasi-parabolic segments, fN^2 = A/r^2 + B/r + C between two geocentric radii "
                   "(km); A in MHz2 km2, B in MHz2 km, C in MHz2; numpy float64 arrays, one "
                   "element per segment; earth_radius (km) the radius the chain is based on.")

TraceFit = namedtuple("TraceFit", "km points used poor layers")
TraceFit.__doc__ = (
    "How well a profile explains its traces: the ordinary-wave virtual heights its profile table "
    "predicts (the inversion's group index, the record's gyrofrequency and dip) against those "
    "measured. km: median |predicted - measured| over the E, F1, F2 and Ea points the profile "
    "reflects (NaN when it reflects none); points, used: trace points, and those of them with a "
    "prediction; poor: km above TRACE_FIT_POOR_KM; layers: layer -> LayerFit.")
LayerFit = namedtuple("LayerFit", "points used median_km max_km rms_km bias_km predicted")
LayerFit.__doc__ = (
    "The trace fit of one layer: points, points used, median and largest |misfit|, rms misfit "
    "and median signed misfit (predicted - measured), km; predicted: the virtual height (km) "
    "predicted at each point of the trace, NaN where the profile does not reflect it.")
# Median |misfit| (km) above which a profile does not explain its traces (README "Trace fit").
TRACE_FIT_POOR_KM = float(_vorn.TRACE_FIT_POOR_KM)

_DEFS = _vorn.characteristic_defs()
CHARACTERISTICS = tuple(d.name for d in _DEFS)
"""Names of the characteristics, in the order of the export."""
UNITS = types.MappingProxyType({d.name: d.units for d in _DEFS})
"""Units of each characteristic (UDUNITS spelling: "MHz", "km", "1e16 m-2", "1")."""
LONG_NAMES = types.MappingProxyType({d.name: d.long_name for d in _DEFS})

_LAYERS = ("E", "F1", "F2", "Es", "Ea")
_VORN_STAMP = re.compile(r"VR \d\.\d\d")

Spread = namedtuple("Spread", "std q05 q95")
Spread.__doc__ = ("The spread of a value over the re-inversions: sample standard deviation and 5 % "
                  "and 95 % quantiles, in the value's unit (NaN where fewer than two gave it).")


class Uncertainty:
    """The uncertainty of a profile by re-inversion (``invert(..., uncertainty=N)``).

    Attributes:
        trials, failed   re-inversions made, and those that gave no profile table
        height_sigma     standard deviation of the virtual-height errors, km
        frequency_sigma  standard deviation of the foF2, foF1, foE errors, MHz
        seed             the seed of the errors (with the record number and the trial)
        characteristics  name -> Spread (hmF2, hmF1, hmE, yF2, B0, B1, TEC, foF2, foF1, foE)
        height           the sounding's height grid, km
        plasma_frequency Spread of numpy arrays on ``height``, MHz
        electron_density Spread of numpy arrays on ``height``, m-3
    """

    def __init__(self, d, height_sigma, frequency_sigma, seed):
        self.trials = d["trials"]
        self.failed = d["failed"]
        self.height_sigma = height_sigma
        self.frequency_sigma = frequency_sigma
        self.seed = seed
        self.characteristics = types.MappingProxyType(
            {k: Spread(v["std"], v["q05"], v["q95"]) for k, v in d["characteristics"].items()})
        self.height = _frozen(d["height"])
        self.plasma_frequency = Spread(*(_frozen(d["plasma_frequency"][k]) for k in ("std", "q05", "q95")))
        self.electron_density = Spread(*(_frozen(d["electron_density"][k]) for k in ("std", "q05", "q95")))

    def __repr__(self):
        h = self.characteristics["hmF2"]
        return (f"<vorn.Uncertainty: {self.trials} trials ({self.failed} failed), "
                f"hmF2 std {h.std:.2f} km, 90 % {h.q05:.1f}..{h.q95:.1f} km>")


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
        file, record     the file it was read from and its record number there (1-based);
                         an inverted sounding keeps those of the record it was inverted from
        cut              True for a record cut by the end of its file (it holds only the
                         groups before the cut)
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
        trace_fit        TraceFit: the virtual heights the profile predicts against the traces;
                         None without a profile table or an E, F1, F2 or Ea trace
        uncertainty      Uncertainty of an inverted sounding (``invert(..., uncertainty=N)``);
                         None otherwise
        text             the record as SAO text (its bytes as latin-1)
    """

    units = UNITS
    uncertainty = None

    def __init__(self, data, values=None, file=None, record=None, line=1, cut=False):
        self._bytes = data      # the record's bytes, as they stand in its file
        self._values = values   # its values (vorn._vorn.Record), read on first use when None
        self._file = file
        self._record = record
        self._line = line       # its first line in its file
        self._cut = cut

    @property
    def _rec(self):
        if self._values is None:
            got = _vorn.Reader(self._bytes, self._file, self._record, self._line).next(1)
            if not got:
                raise SaoError("the record cannot be read", self._file, self._record, self._line)
            self._values = got[0][0]
            _warn_left_out(self._values, 3)
        return self._values

    def __repr__(self):
        t = self.time.strftime("%Y-%m-%dT%H:%M:%SZ") if self.time else "no time"
        return (f"<vorn.Sounding {self.station or '?'} {t} v{self.version} "
                f"foF2={self.characteristics['foF2']:.3f} MHz{' cut' if self._cut else ''}>")

    file = property(lambda self: self._file)
    record = property(lambda self: self._record)
    cut = property(lambda self: self._cut)
    station = property(lambda self: self._rec.station)
    latitude = property(lambda self: float(self._rec.latitude))
    longitude = property(lambda self: float(self._rec.longitude))
    gyrofrequency = property(lambda self: float(self._rec.gyrofrequency))
    dip = property(lambda self: float(self._rec.dip))
    version = property(lambda self: self._rec.version)
    text = property(lambda self: self._bytes.decode("latin-1"))

    @functools.cached_property
    def time(self):
        t = self._rec.time
        return None if t is None else datetime(*t, tzinfo=timezone.utc)

    @functools.cached_property
    def characteristics(self):
        # The values as the record writes them (4.275, not the float32 4.275000095367432): the
        # shortest text of each float32 read back as a Python float.
        values = np.asarray(self._rec.characteristics, dtype=np.float32)
        return types.MappingProxyType({n: float(str(v)) for n, v in zip(CHARACTERISTICS, values)})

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
                       _frozen(_DENSITY_PER_MHZ2 * f.astype(np.float64) ** 2))

    @functools.cached_property
    def profile(self):
        return self._table(*self._rec.profile)

    @functools.cached_property
    def ea_profile(self):
        return self._table(*self._rec.ea_profile)

    @functools.cached_property
    def trace_fit(self):
        got = self._rec.trace_fit
        if got is None:
            return None
        km, points, used, poor, layers = got
        return TraceFit(float(km), points, used, bool(poor), types.MappingProxyType(
            {name: LayerFit(p, u, float(med), float(mx), float(rms), float(bias), _frozen(pred))
             for name, p, u, med, mx, rms, bias, pred in layers}))

    @functools.cached_property
    def qp_origin(self):
        """Who made the quasi-parabolic chain: "profile" (the record's own profile: a record vorn
        wrote, whose chain reproduces its profile table), "writer" (a chain the system that wrote
        the record made, left as read), None without a chain; as the export names it."""
        q, p = self.qp, self.profile
        if q is None:
            return None
        if self.version < 5 or p is None or not _VORN_STAMP.search(self._system_text()):
            return "writer"
        r = q.earth_radius + p.height.astype(np.float64)
        f2 = p.plasma_frequency.astype(np.float64) ** 2
        checked = False
        for lo, hi, a, b, c, err in zip(q.lower_radius, q.upper_radius, q.A, q.B, q.C, q.max_rel_error):
            inside = (r >= lo) & (r <= hi)
            if not inside.any():
                continue
            # As the C++ reader: within twice the segment's error plus 2 % of its largest fN^2.
            fit = a / r[inside] ** 2 + b / r[inside] + c
            if not np.abs(fit - f2[inside]).max() <= (2 * abs(err) + 0.02) * f2[inside].max() + 0.05:
                return "writer"
            checked = True
        return "profile" if checked else "writer"

    def _system_text(self):
        # Group 2 (the system text): the lines after the index (two lines), the geophysical
        # constants (one line) when the record has them.
        lines = self._bytes.decode("latin-1").splitlines()
        return "\n".join(lines[2:5])

    @functools.cached_property
    def qp(self):
        q = self._rec.qp
        if len(q) == 0:
            return None
        return QPChain(*(_frozen(q[:, j]) for j in range(6)), float(self._rec.qp_earth_radius))


def _warn_left_out(values, stacklevel):
    # Profile points that cannot enter a grid or a picture (not finite, out of range, not
    # increasing, the missing-value marker) are left out of a sounding's tables when it is read.
    for note in values.notes:
        warnings.warn(note, SaoWarning, stacklevel=stacklevel)


def _check_input(path):
    if not os.path.exists(path):
        raise FileNotFoundError(2, os.strerror(2), path)
    if os.path.isdir(path):
        raise IsADirectoryError(21, os.strerror(21), path)


_ACCEPTED = "a path, a list of paths, or soundings"


def _sources(source, what):
    """The files (paths as str) and soundings that `source` names, in order."""
    def one(x):
        if isinstance(x, (str, bytes, os.PathLike)):
            return os.fsdecode(x)
        if isinstance(x, Sounding):
            return x
        raise TypeError(f"{what}() takes {_ACCEPTED}; got a list holding {type(x).__name__}")

    if isinstance(source, (str, bytes, os.PathLike, Sounding)):
        items = [one(source)]
    elif isinstance(source, Mapping) or not isinstance(source, Iterable):
        raise TypeError(f"{what}() takes {_ACCEPTED}, not {type(source).__name__}")
    else:
        items = [one(x) for x in source]
    # A folder stands for its *.sao and *.SAO files, recursively, sorted by path (as the tools).
    out = []
    for x in items:
        if isinstance(x, str) and os.path.isdir(x):
            found = [os.path.join(d, f) for d, _, files in os.walk(x) for f in files
                     if f.endswith((".sao", ".SAO"))]
            out.extend(sorted(found))
        else:
            out.append(x)
    return out


# Records read from a file at a time: few enough to stream in constant memory, enough to make
# the cost of each call small.
_CHUNK = 64


def _file_soundings(path, done):
    """The soundings of one file, one by one; a record that cannot be read raises SaoError with
    `done` (a list) as the soundings before it."""
    _check_input(path)
    reader = _vorn.Reader(path)
    while True:
        chunk = reader.next(_CHUNK)
        if not chunk:
            break
        for values, data, lost, cut, record, line in chunk:
            if lost:
                warnings.warn(lost, SaoWarning, stacklevel=3)
            _warn_left_out(values, 4)
            yield Sounding(data, values, path, record, line, cut)
    fault, record, line = reader.fault
    if fault:
        raise SaoError(fault, path, record, line, done)


def iter_read(source):
    """Read soundings one by one, as :func:`read` reads them, in constant memory: a file of any
    size is streamed a few records at a time. ``source`` is as for :func:`read` (checked at the
    call). A record that cannot be read raises :class:`SaoError` when the iteration reaches it
    (its ``soundings`` are empty: the ones before it were handed out)."""
    sources = _sources(source, "iter_read")

    def each():
        for x in sources:
            if isinstance(x, Sounding):
                yield x
            else:
                yield from _file_soundings(x, ())
    return each()


def _read_whole(path):
    """The soundings of one file and the SaoError that ended it (None when it did not)."""
    got = []
    try:
        for s in _file_soundings(path, got):
            got.append(s)
    except SaoError as e:
        return got, e
    return got, None


def read(source, threads=None):
    """Read every sounding of an SAO file (format versions 0 to 5).

    ``source`` is a path (a folder stands for its ``*.sao`` and ``*.SAO`` files, recursively,
    sorted), a list of paths (their soundings one after another) or soundings (returned as they
    are); anything else raises ``TypeError``. Returns a list of :class:`Sounding`. Several files
    are read on ``threads`` threads at once (default: the available cores; 1 reads them one after
    another), with the same result in the same order. A record with a formatting error raises
    :class:`SaoError` (its ``soundings`` hold the records before it); input skipped or cut on
    the way gives a :class:`SaoWarning` (a record cut by the end of its file is kept, with
    ``cut`` set); a missing file raises ``FileNotFoundError``. See :func:`iter_read` to stream a
    large file.
    """
    sources = _sources(source, "read")
    for x in sources:
        if not isinstance(x, Sounding):
            _check_input(x)
    files = [x for x in sources if not isinstance(x, Sounding)]
    threads = (os.cpu_count() or 1) if threads is None else threads
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"vorn: threads must be a whole number of at least 1, not {threads!r}")
    out = []
    if threads == 1 or len(files) < 2:
        for x in sources:
            if isinstance(x, Sounding):
                out.append(x)
            else:
                out.extend(_file_soundings(x, out))
        return out
    from concurrent.futures import ThreadPoolExecutor
    # The reader releases the interpreter lock; each file is read whole on one thread.
    with ThreadPoolExecutor(min(threads, len(files))) as pool:
        read_files = iter(pool.map(_read_whole, files))
        for x in sources:
            if isinstance(x, Sounding):
                out.append(x)
                continue
            got, fault = next(read_files)
            out.extend(got)
            if fault is not None:
                raise SaoError(fault.reason, fault.file, fault.record, fault.line, out)
    return out


def write(path, soundings):
    """Write soundings to an SAO file, each record as it was read or inverted.

    ``write(path, invert(src))`` gives the same bytes as the vorn program's output for ``src``.
    A record cut by the end of its file is written as read when it is the last one; before
    others it is written whole with the groups read before the cut (a :class:`SaoWarning`
    says so), so that it never runs into the record after it.
    """
    soundings = list(soundings)
    with open(os.fspath(path), "wb") as f:
        for k, s in enumerate(soundings):
            if s.cut and k + 1 < len(soundings):
                warnings.warn(f"{s.file}, record {s.record}: cut by the end of its file; written "
                              "with the groups before the cut", SaoWarning, stacklevel=2)
                f.write(_vorn.complete_record(s._bytes, s.file, s.record, s._line))
            else:
                f.write(s._bytes)


def invert(source, dhstep=1.0, qptol=0.01, keep_going=False, threads=1, uncertainty=0,
           height_sigma=2.5, frequency_sigma=0.0, seed=0):
    """Invert soundings into electron-density profiles, exactly as the vorn program does.

    ``source`` is an SAO file name, a list of file names, or soundings (:class:`Sounding`, from
    any files and in any order): their records are inverted in order, in one run, as one file
    would be, except that each file and each sounding ends where its own record ends (a record
    cut by the end of its file is inverted with the groups before the cut, as the program does,
    and never runs into the next). Anything else raises ``TypeError``. ``dhstep`` is the height
    step of the profile table (km; 0 = no table, else clamped to 1..100), ``qptol`` the tolerance
    of the quasi-parabolic fit (0 = no fit, else clamped to 0.001..1), ``keep_going`` passes an
    unusable record through unchanged (with a :class:`SaoWarning`) instead of stopping.

    ``threads`` inverts the soundings of files (``source`` paths or folders) on that many threads
    (``None``: the available cores), with the same result as one thread; soundings given as
    :class:`Sounding` objects are inverted on one thread.

    ``uncertainty=N`` inverts each sounding with a profile N more times, its scaled virtual heights
    (E, F1, F2, Ea traces) perturbed by independent Gaussian errors of ``height_sigma`` km and
    its foF2, foF1, foE by errors of ``frequency_sigma`` MHz, drawn from ``seed``, the record
    number and the trial (on ``threads`` threads, with the same result); each such sounding gets
    its :class:`Uncertainty` in ``.uncertainty``. The soundings themselves are unchanged by it.

    Each call is one run of its own (:class:`Run` keeps one across calls); the interpreter lock is released while it works, so calls
    from several threads run in parallel. Returns the inverted soundings (format version 5),
    each naming the file and record it came from, in a list whose ``outcome`` counts the records
    with a profile and without one (:class:`Inverted`). A fault that stops the run raises
    :class:`SaoError` naming that file and record, whose ``soundings`` hold the records inverted
    before it; the inversion's data-file messages are :class:`DataFileWarning`. Ctrl-C (on the
    main thread) stops the run before the next record and raises ``KeyboardInterrupt`` with the
    soundings inverted so far in its ``soundings`` attribute.
    """
    threads = (os.cpu_count() or 1) if threads is None else threads
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"vorn: threads must be a whole number of at least 1, not {threads!r}")
    if isinstance(uncertainty, bool) or not isinstance(uncertainty, int) or uncertainty < 0:
        raise ValueError(f"vorn: uncertainty must be a whole number of trials from 0, not {uncertainty!r}")
    for name, v in (("height_sigma", height_sigma), ("frequency_sigma", frequency_sigma)):
        if not (isinstance(v, (int, float)) and 0 <= v <= 1000):
            raise ValueError(f"vorn: {name} must be a number from 0 to 1000, not {v!r}")
    if isinstance(seed, bool) or not isinstance(seed, int) or not 0 <= seed < 2 ** 64:
        raise ValueError(f"vorn: seed must be a whole number from 0 to 2**64 - 1, not {seed!r}")
    run = _vorn.Run(repr(float(dhstep)), repr(float(qptol)), bool(keep_going))
    if threads > 1:
        run = _FilesInParallel(run, dhstep, qptol, keep_going, threads)
    out = _invert(run, source, "invert")
    if uncertainty:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the inversion has given the input's warnings
            inputs = read(os.fspath(source) if isinstance(source, os.PathLike) else source)
        _add_uncertainty(out, inputs, dhstep, qptol, keep_going, threads,
                         (uncertainty, float(height_sigma), float(frequency_sigma), seed))
    return out


def _add_uncertainty(out, inputs, dhstep, qptol, keep_going, threads, model):
    """Sets .uncertainty of each inverted sounding of `out` with a profile, from the input record
    it was inverted from (same file and record)."""
    by_place = {(s.file, s.record): s for s in inputs}
    todo, records = [], []
    for s in out:
        src = by_place.get((s.file, s.record))
        if src is None or s.status != 2 or s.profile is None:
            continue
        todo.append(s)
        records.append((src._bytes, src.file or "<soundings>", src.record or 1, src._line or 1, s._bytes))
    trials, hs, fs, seed = model
    got = _vorn.uncertainty(records, repr(float(dhstep)), repr(float(qptol)), bool(keep_going), trials,
                            hs, fs, seed, 1.0, threads)
    for s, d in zip(todo, got):
        s.uncertainty = Uncertainty(d, hs, fs, seed)


class _FilesInParallel:
    """The run of :func:`invert` on several threads: files (paths) in chunks of soundings;
    soundings given as objects on one thread."""

    def __init__(self, run, dhstep, qptol, keep_going, threads):
        self._run = run
        self._settings = (repr(float(dhstep)), repr(float(qptol)), bool(keep_going), threads)

    def invert(self, inputs):
        if inputs and all(isinstance(x, str) for x in inputs):
            return _vorn.invert_files_in_parallel(inputs, *self._settings)
        return self._run.invert(inputs)


class Run:
    """One run of the inversion that lives across calls, as the vorn program's run over one file
    lives across its records: the settings (``dhstep``, ``qptol``, ``keep_going``, as in
    :func:`invert`) and what the run carries from one sounding to the next (``carried``: the
    station whose field constants it holds and the last sunspot lookup; a sounding of another
    station computes its constants afresh, so no result depends on the soundings before).
    ``invert`` takes what :func:`invert` takes and returns the same. Runs are independent: several
    may be used side by side, each by one call at a time."""

    def __init__(self, dhstep=1.0, qptol=0.01, keep_going=False):
        self._run = _vorn.Run(repr(float(dhstep)), repr(float(qptol)), bool(keep_going))

    @property
    def dhstep(self):
        return self._run.dhstep

    @property
    def qptol(self):
        return self._run.qptol

    @property
    def keep_going(self):
        return self._run.keep_going

    @property
    def carried(self):
        return self._run.carried

    def invert(self, source):
        return _invert(self._run, source, "invert")

    def __repr__(self):
        return f"vorn.Run(dhstep={self.dhstep:g}, qptol={self.qptol:g}, keep_going={self.keep_going})"


def _invert(run, source, what):
    sources = _sources(source, what)
    inputs = []
    for x in sources:
        if isinstance(x, Sounding):
            inputs.append((x._bytes, x.file or "<soundings>", x.record or 1, x._line or 1))
        else:
            _check_input(x)
            inputs.append(x)
    label = sources[0] if len(sources) == 1 and isinstance(sources[0], str) else "<soundings>"
    records, status, gotrec, console, reports, outcome, interrupt = run.invert(inputs)
    for line in console.splitlines():
        if line.strip():
            warnings.warn(line.strip(), DataFileWarning, stacklevel=3)
    out = [Sounding(data, None, file, record, line) for data, file, record, line in records]
    if interrupt is not None:
        interrupt.soundings = out
        raise interrupt
    stop = None
    for file, record, line, kind, text in reports:
        if kind == "fault" and stop is None:
            stop = SaoError(text.removesuffix("; the run stops here"), file or None, record or None,
                            line or None, out)
        else:
            where = f"{file}, record {record}, line {line}: " if record else ""
            warnings.warn(where + text, SaoWarning, stacklevel=3)
    if stop is not None:
        raise stop
    if not gotrec:
        # As the program keeps no output when no record was read to its end.
        warnings.warn(f"{label}: no complete record in the input; nothing is kept", SaoWarning,
                      stacklevel=3)
        return Inverted([], outcome)
    return Inverted(out, outcome)


def to_xarray(soundings, grid=1.0, keep_order=False):
    """The soundings as an ``xarray.Dataset`` with the variables, units and layout of the netCDF
    export: characteristics on ``time``, profiles on a common height grid of step ``grid`` km
    (``plasma_frequency`` and ``electron_density`` on ``time`` x ``height``), the tables, QP
    segments and traces as contiguous ragged arrays with their counts per sounding. Soundings
    are sorted by station and time, as the export sorts them, unless ``keep_order``."""
    from ._xarray import to_xarray as impl
    return impl(soundings, grid, keep_order)


def plot(sounding, ax=None, reference=None):
    """One sounding with matplotlib, as vorn-plot draws it: the virtual-height traces of each layer,
    the true-height profile (paler above hmF2, where it is the model topside), the quasi-parabolic
    segments (named as the writing system's when the record's profile did not make them), the
    layer peaks and a box of the sounding's values. ``reference`` (a sounding or soundings, e.g.
    ``vorn.read`` of the station's own file) adds the profile of the same sounding (station and
    time) dashed, with its foF2, hmF2 and B0 and the differences in the box (``ValueError`` when
    it holds none). A sounding of ``invert(..., uncertainty=N)`` is drawn with the 5-95 % band
    of its profile shaded behind it and the 5-95 % range of hmF2 in the box. Returns the axes."""
    from ._plot import plot as impl
    return impl(sounding, ax, reference)


def plot_day(soundings, ax=None, density=False, range=None, station=None):
    """A day of soundings with matplotlib, as vorn-plot --day draws it: the height-time image of
    the plasma frequency (``density=True``: electron density, log scale), white where there is no
    data and grey where a sounding has no profile, and foF2 and hmF2 against time under it.
    ``ax`` is None (a new figure) or three axes (image, foF2, hmF2). Returns those three axes.

    The colour scale is ``range`` (MIN, MAX) or up to the 99th percentile of the values. One
    station is drawn (``station`` picks it; soundings of several raise ``ValueError``); of
    soundings of equal time the later one is drawn, with a :class:`SaoWarning`. Over more than
    one UT day the ticks carry the date and the title the range of days. Soundings of
    ``invert(..., uncertainty=N)`` draw hmF2 with error bars from its 5 to its 95 % quantile."""
    from ._plot import plot_day as impl
    return impl(soundings, ax, density, range, station)
