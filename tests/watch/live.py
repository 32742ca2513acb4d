"""Helpers of the tests of vorn watch and vorn serve: the programs of the build, a watch running
in the background, waiting for files with a bound."""
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

VORN = os.environ["VORN_BIN"]
SYNTH = os.environ["VORN_SYNTH"]
EXPORT = os.environ.get("VORN_EXPORT", "")
SAMPLES = os.environ["VORN_SAMPLES"]  # the shared real soundings
EXAMPLE = os.environ["VORN_EXAMPLE"]
ENV = dict(os.environ)
# Bounds on waiting are multiplied by this (VORN_TEST_TIME_SCALE): a sanitizer build on a loaded
# machine runs many times slower.
SLOW = float(os.environ.get("VORN_TEST_TIME_SCALE", "1"))


def synth(path, *args):
    subprocess.run([SYNTH, *args, "--profile", "none", path], check=True, env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_for(what, timeout, step=0.05):
    """Calls what() until it is true; returns its last value (false after `timeout` seconds)."""
    end = time.monotonic() + timeout * SLOW
    while True:
        v = what()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


def tables_built():
    """Whether this build's watch writes the day tables (the export library)."""
    return os.environ.get("VORN_WATCH_TABLES") == "1"


def pictures_built():
    """Whether it draws the pictures (the plot library)."""
    return os.environ.get("VORN_WATCH_PICTURES") == "1"


class Watch:
    """vorn watch in the background; its standard error goes to a file read by log()."""

    def __init__(self, indir, outdir, *args, cwd=None):
        self.cwd = cwd or os.path.dirname(os.path.abspath(outdir))
        self.err_path = os.path.join(self.cwd, "watch-%d.err" % time.monotonic_ns())
        self.out_path = self.err_path[:-4] + ".out"
        self.err = open(self.err_path, "wb")
        self.out = open(self.out_path, "wb")
        self.proc = subprocess.Popen([VORN, "watch", indir, "-o", outdir, *args], cwd=self.cwd, env=ENV,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.err)

    def log(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lines_about(self, name):
        return [l for l in self.log().splitlines() if re.search(r"vorn watch: .*%s[^:]*: \d+ records?, " % re.escape(name), l)]

    def stop(self, sig=signal.SIGTERM, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        rc = self.proc.wait(timeout * SLOW)
        self.err.close()
        self.out.close()
        return rc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.err.close()
        self.out.close()


class TempDir:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="vorn-watch-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def sao_outputs(folder):
    """Relative path -> bytes of every SAO file below `folder` (tables and pictures left out)."""
    files = {}
    for d, _, names in os.walk(folder):
        for n in names:
            if n.lower().endswith(".sao"):
                p = os.path.join(d, n)
                with open(p, "rb") as f:
                    files[os.path.relpath(p, folder)] = f.read()
    return files


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()
