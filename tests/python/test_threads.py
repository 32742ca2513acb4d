"""Inversions on several Python threads: each call its own run, side by side."""
import time
from concurrent.futures import ThreadPoolExecutor

import vorn
from conftest import synth


def test_four_threads_match_one_after_another_and_take_less_time(tmp_path):
    files = [synth(tmp_path / f"in{k}.sao", "--records", 100, "--vary", "--seed", k + 1) for k in range(4)]
    texts = lambda soundings: "".join(s.text for s in soundings)

    t0 = time.perf_counter()
    serial = [texts(vorn.invert(f)) for f in files]
    t_serial = time.perf_counter() - t0

    t0 = time.perf_counter()
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda f: texts(vorn.invert(f)), files))
    t_parallel = time.perf_counter() - t0

    assert len(set(serial)) == 4  # different inputs, different results
    assert parallel == serial
    assert t_parallel < 0.75 * t_serial, f"4 threads {t_parallel:.2f} s, one after another {t_serial:.2f} s"


def test_threads_reading_and_inverting_the_same_soundings(tmp_path):
    f = synth(tmp_path / "in.sao", "--records", 20, "--vary")
    soundings = vorn.read(f)
    expected = "".join(s.text for s in vorn.invert(soundings, 2.0, 0.05))
    with ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda _: "".join(s.text for s in vorn.invert(soundings, 2.0, 0.05)), range(8)))
    assert got == [expected] * 8
