"""A generated day of soundings, inverted with vorn and drawn with matplotlib.

    PYTHONPATH=build/python VORN_DATA=../shared/data /usr/bin/python3 examples/python/day.py [OUT.png]

Writes 288 synthetic soundings (every 5 minutes of 2020-06-20 at 40 N 255 E) with the project's
generator, inverts them in one run and saves the height-time picture of the plasma frequency
with foF2 and hmF2 under it (default day.png). The generator's --records 288 --vary mode draws
each sounding at a random date near noon or midnight; this example wants the course of one day,
so it gives the generator one line per sounding (--list) with the time and the layers of a
simple diurnal model: E and F1 while the sun is up, an F2 layer whose peak rises and thins at
night.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import vorn  # noqa: E402

HERE = Path(__file__).resolve().parent
LON = 255.0  # degrees east: local time = UT - 7 h


def sounding_line(minute):
    """Generator options of the sounding `minute` minutes after 00:00 UT."""
    ut = minute / 60.0
    lt = (ut + LON / 15.0) % 24.0
    sun = math.cos(2 * math.pi * (lt - 12.5) / 24.0)  # > 0 while the sun is up
    day = max(sun, 0.0)
    t = f"--time 2020-06-20T{minute // 60:02d}:{minute % 60:02d}"
    fof2 = 3.6 + 4.4 * day ** 0.7 + 0.25 * math.sin(2 * math.pi * ut / 7.0)
    hmf2 = 300.0 - 45.0 * day + 50.0 * max(-sun, 0.0)
    if sun < 0.2:  # night: F2 alone, no E trace
        thick = 70.0 + 30.0 * max(-sun, 0.0)
        return f"{t} --e none --f1 none --f2 {fof2:.3f},{hmf2:.1f},{thick:.1f}"
    foe = 1.6 + 1.9 * day ** 0.5
    below, opts = foe, f"--e {foe:.3f},110,20"
    if sun > 0.55:
        fof1 = foe + 0.9 + 0.8 * day
        below, opts = fof1, opts + f" --f1 {fof1:.3f},185"
    else:
        opts += " --f1 none"
    return f"{t} {opts} --f2 {max(fof2, below + 1.2):.3f},{hmf2:.1f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("output", nargs="?", default="day.png")
    ap.add_argument("--build", default=os.environ.get("VORN_BUILD_DIR", HERE.parents[1] / "build"),
                    help="build folder holding vorn-synth (default: build/ of this tree)")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        lst = Path(tmp) / "day.lst"
        lst.write_text("\n".join(sounding_line(m) for m in range(0, 1440, 5)) + "\n")
        sao = Path(tmp) / "day.sao"
        subprocess.run([str(Path(args.build) / "vorn-synth"), "--list", str(lst), "--profile", "none",
                        str(sao)], check=True, capture_output=True)
        day = vorn.invert(sao, dhstep=2.0, qptol=0.01)

    ok = [s for s in day if s.status == 2]
    print(f"{len(day)} soundings, {len(ok)} inverted", file=sys.stderr)
    img, peaks, hm = vorn.plot_day(day)
    img.figure.savefig(args.output, dpi=110)
    print(f"wrote {args.output}", file=sys.stderr)


if __name__ == "__main__":
    main()
