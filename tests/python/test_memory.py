"""Peak memory of read, invert and iter_read on a large input, each in a process of its own."""
import subprocess
import sys

import pytest

from conftest import EXAMPLE, run_cli

# Runs one call on the file and prints the process's peak memory before and after it (bytes).
CHILD = r"""
import re, sys, vorn
# The peak of this process image (getrusage would count the parent's from before exec too).
peak = lambda: 1024 * int(re.search(r"VmHWM:\s*(\d+) kB", open("/proc/self/status").read()).group(1))
what, path, warm = sys.argv[1:]
vorn.invert(warm)  # the data files loaded: not part of the call's memory
before = peak()
if what == "iter_read":
    n = sum(1 for s in vorn.iter_read(path) if s.characteristics["foF2"] > 0)
else:  # the soundings kept, and every one's values looked at
    kept = getattr(vorn, what)(path)
    n = sum(1 for s in kept if s.characteristics["foF2"] > 0)
print(before, peak())
"""


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    # Inverted records, so that the output of invert is about as large as its input.
    d = tmp_path_factory.mktemp("large")
    run_cli(EXAMPLE, d / "one.sao", 1, 0.01, cwd=d)
    one = (d / "one.sao").read_bytes()
    (d / "large.sao").write_bytes(one * (16_000_000 // len(one)))
    return d / "large.sao"


# At most 3 times the input for the calls that keep every sounding; a streamed reading holds a
# few records at a time, whatever the size of the file (here well under its size).
@pytest.mark.parametrize("what, most", [("read", 3.0), ("invert", 3.0), ("iter_read", 12e6)])
def test_peak_memory(what, most, large):
    p = subprocess.run([sys.executable, "-c", CHILD, what, str(large), str(EXAMPLE)], capture_output=True,
                       text=True, check=True, cwd=large.parent)
    before, after = map(int, p.stdout.split())
    size = large.stat().st_size
    limit = most * size if most < 100 else most
    assert after - before <= limit, f"{what}: {(after - before) / size:.2f} times the input of {size} bytes"
