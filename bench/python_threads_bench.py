"""Wall time of vorn.invert over four files, one after another and on four Python threads.

    PYTHONPATH=build-py/python /usr/bin/python3 bench/python_threads_bench.py [--build build-py]
                                                  [--records 100] [--repeat 3]

Prints the best of --repeat runs of each and the speed-up; the results of both ways must be
the same bytes. The inputs are made by the build's vorn-synth in a temporary folder.
"""
import argparse
import subprocess
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import vorn


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build-py")
    ap.add_argument("--records", type=int, default=100)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for k in range(4):
            f = Path(tmp) / f"in{k}.sao"
            subprocess.run([str(Path(a.build) / "vorn-synth"), "--records", str(a.records), "--vary", "--seed",
                            str(k + 1), "--profile", "none", str(f)], check=True, capture_output=True)
            files.append(f)
        texts = lambda soundings: "".join(s.text for s in soundings)
        best_serial = best_threads = float("inf")
        for _ in range(a.repeat):
            t0 = time.perf_counter()
            serial = [texts(vorn.invert(f)) for f in files]
            best_serial = min(best_serial, time.perf_counter() - t0)
            t0 = time.perf_counter()
            with ThreadPoolExecutor(4) as pool:
                threads = list(pool.map(lambda f: texts(vorn.invert(f)), files))
            best_threads = min(best_threads, time.perf_counter() - t0)
            if threads != serial:
                raise SystemExit("the threads' results differ from one after another")
    print(f"4 files of {a.records} soundings: one after another {best_serial:.2f} s, "
          f"4 threads {best_threads:.2f} s, speed-up {best_serial / best_threads:.2f}x")


if __name__ == "__main__":
    main()
