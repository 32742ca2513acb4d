"""Shared fixtures of the Python tests: the build's programs, the shared data and small inputs."""
import os
import subprocess
from pathlib import Path

import pytest

BUILD = Path(os.environ.get("VORN_BUILD_DIR", Path(__file__).parents[2] / "build"))
SOURCE = Path(os.environ.get("VORN_SOURCE_DIR", Path(__file__).parents[2]))
DATA = Path(os.environ.get("VORN_DATA", SOURCE.parent / "shared" / "data").split(":")[0])

EXAMPLE = SOURCE / "examples" / "example.sao"
SAMPLES = sorted((DATA / "sao").glob("*.SAO"))
INPUTS = [EXAMPLE] + SAMPLES


def run_cli(inp, out, *args, cwd):
    """The command-line program on `inp`, writing `out`; its exit status and standard error."""
    p = subprocess.run([str(BUILD / "vorn"), str(inp), str(out), *map(str, args)], cwd=cwd,
                       capture_output=True, text=True, env={**os.environ, "VORN_DATA": str(DATA)})
    return p.returncode, p.stderr


def synth(path, *args):
    subprocess.run([str(BUILD / "vorn-synth"), *map(str, args), "--profile", "none", str(path)],
                   check=True, capture_output=True)
    return path


@pytest.fixture(autouse=True)
def _in_tmp(tmp_path, monkeypatch):
    # The programs look for data files in the working directory first: every test runs in its
    # own empty folder.
    monkeypatch.chdir(tmp_path)


@pytest.fixture
def sample_text():
    return SAMPLES[0].read_text()
