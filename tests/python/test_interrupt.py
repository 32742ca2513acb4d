"""Signals during a long inversion: Ctrl-C stops it before the next record, with what was done."""
import signal
import subprocess
import sys
import time

import pytest

import vorn
from conftest import EXAMPLE

# Inverts the file (from its path or from its soundings) and reports how a KeyboardInterrupt
# ended it: the soundings it carries and how many of them have a profile.
CHILD = """
import signal, sys, vorn
signal.signal(signal.SIGINT, signal.default_int_handler)
path, how = sys.argv[1:]
source = path if how == "path" else vorn.read(path)
print("ready", flush=True)
try:
    vorn.invert(source)
    print("finished")
except KeyboardInterrupt as e:
    print("interrupted", len(e.soundings), sum(s.status == 2 for s in e.soundings),
          e.soundings[-1].record)
"""


@pytest.mark.parametrize("how", ["path", "soundings"])
def test_ctrl_c_stops_the_run_with_the_soundings_done(how, tmp_path):
    # About 4,000 records: a minute or more of work.
    records = EXAMPLE.read_bytes() * 1000
    (tmp_path / "long.sao").write_bytes(records)
    p = subprocess.Popen([sys.executable, "-c", CHILD, str(tmp_path / "long.sao"), how],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=tmp_path)
    assert p.stdout.readline() == "ready\n"
    time.sleep(1.5)
    p.send_signal(signal.SIGINT)
    t0 = time.monotonic()
    out, err = p.communicate(timeout=120)
    waited = time.monotonic() - t0
    assert p.returncode == 0, err
    word, n, inverted, last = out.split()
    assert word == "interrupted"
    assert 0 < int(n) < 4000 and int(inverted) == int(n) and int(last) == int(n)
    assert waited < 20, f"stopped {waited:.1f} s after the signal"


def test_a_call_from_a_signal_handler_is_a_run_of_its_own(tmp_path):
    # The run asks for pending signals between records, so Python handlers run in the middle of
    # it; a vorn call made there is a run of its own and leaves the run under it as it was. The
    # same Run object is refused while its call is under way.
    (tmp_path / "long.sao").write_bytes(EXAMPLE.read_bytes() * 50)
    expected = [s.text for s in vorn.invert(tmp_path / "long.sao")]
    alone = [s.text for s in vorn.invert(EXAMPLE)]
    run = vorn.Run()
    inner = []

    def handler(signum, frame):
        inner.append([s.text for s in vorn.invert(EXAMPLE)])
        with pytest.raises(RuntimeError, match="in use by another call"):
            run.invert(EXAMPLE)

    old = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        got = [s.text for s in run.invert(tmp_path / "long.sao")]
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)
    assert inner == [alone] and got == expected
