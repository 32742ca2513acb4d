"""Inversions on several Python threads: each call its own run, side by side."""
from concurrent.futures import ThreadPoolExecutor

import vorn
from conftest import synth


# How much faster the threads are is measured by bench/python_threads_bench.py, not here: a
# timing assertion fails under a loaded machine for reasons unrelated to the code.
def test_four_threads_match_one_after_another(tmp_path):
    files = [synth(tmp_path / f"in{k}.sao", "--records", 100, "--vary", "--seed", k + 1) for k in range(4)]
    texts = lambda soundings: "".join(s.text for s in soundings)
    serial = [texts(vorn.invert(f)) for f in files]
    with ThreadPoolExecutor(4) as pool:
        parallel = list(pool.map(lambda f: texts(vorn.invert(f)), files))
    assert len(set(serial)) == 4  # different inputs, different results
    assert parallel == serial


def test_threads_reading_and_inverting_the_same_soundings(tmp_path):
    f = synth(tmp_path / "in.sao", "--records", 20, "--vary")
    soundings = vorn.read(f)
    expected = "".join(s.text for s in vorn.invert(soundings, 2.0, 0.05))
    with ThreadPoolExecutor(4) as pool:
        got = list(pool.map(lambda _: "".join(s.text for s in vorn.invert(soundings, 2.0, 0.05)), range(8)))
    assert got == [expected] * 8


def test_read_of_many_files_on_threads_is_the_serial_read(tmp_path):
    files = [synth(tmp_path / f"r{k}.sao", "--records", 30, "--vary", "--seed", k + 1) for k in range(6)]
    serial = vorn.read(files, threads=1)
    parallel = vorn.read(files, threads=4)
    assert [(s.file, s.record, s.text) for s in parallel] == [(s.file, s.record, s.text) for s in serial]
    assert [s.characteristics["foF2"] for s in parallel] == [s.characteristics["foF2"] for s in serial]
    assert len(vorn.read(tmp_path)) == len(serial) == 180  # the folder: default threads
