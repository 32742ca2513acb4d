"""The web view in a real browser: vorn watch makes the day of a generated station (48 soundings)
and the shared samples, vorn serve serves it, and headless Chromium loads the day's page. Checks
the table rows, that the pictures loaded and that the console stayed quiet, and saves a
screenshot (VORN_SCREENSHOT, default day-page.png in the working folder). Exit status 77 (skipped)
where the build lacks the view, the tables or the pictures, or where Chromium cannot start."""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(__file__))
import live  # noqa: E402
from live import Watch, wait_for  # noqa: E402
from test_serve import Server  # noqa: E402

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def chromium():
    for name in ("chromium", "chromium-browser"):
        p = shutil.which(name)
        if p:
            return p
    return None


def browser(exe, profile, *args):
    cmd = [exe, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
           "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0", *args]
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


def day_list(path):
    """48 soundings over 2020-06-20, foF2 and hmF2 going with the sun."""
    with open(path, "w") as f:
        for k in range(48):
            h = k / 2
            day = 6 <= h <= 18
            x = math.sin(math.pi * (h - 6) / 12) if day else math.sin(math.pi * ((h - 18) % 24) / 12)
            fo = 5 + 3 * x if day else 5 - 1.5 * x
            hm = 300 - 40 * x if day else 300 + 30 * x
            fe = 3.2 if 7 <= h <= 17 else 2.2
            f.write("--time 2020-06-20T%02d:%02d --f2 %.2f,%.0f --e %.2f,110,20\n" % (int(h), 30 * (k % 2), fo, hm, fe))


def main():
    if os.environ.get("VORN_SERVE_BUILT") != "1":
        skip("vorn is built without the web view")
    if not live.tables_built() or not live.pictures_built():
        skip("vorn watch is built without the export or plot library: no tables or pictures to show")
    exe = chromium()
    if exe is None:
        skip("no Chromium (Debian: chromium)")
    top = tempfile.mkdtemp(prefix="vorn-browser-")
    try:
        probe = browser(exe, os.path.join(top, "probe"), "--dump-dom", "data:text/html,<p>ok</p>")
        if probe.returncode != 0 or "<p>ok</p>" not in probe.stdout:
            skip("Chromium cannot start here: " + (probe.stderr.strip().splitlines() or ["(no message)"])[-1])

        indir, out = os.path.join(top, "in"), os.path.join(top, "out")
        os.makedirs(indir)
        day_list(os.path.join(top, "day.txt"))
        live.synth(os.path.join(indir, "SY123_2020172000000.SAO"), "--list", os.path.join(top, "day.txt"))
        for n in os.listdir(live.SAMPLES):
            shutil.copy(os.path.join(live.SAMPLES, n), indir)
        with Watch(indir, out, "--settle", "0.2") as w:
            ok = wait_for(lambda: len(w.lines_about(".SAO")) == 4, 120)
            rc = w.stop()
        assert ok and rc == 0, w.log()
        assert os.path.exists(os.path.join(out, "SY123", "2020-06-20.svg")), w.log()

        s = Server(out)
        try:
            url = "http://127.0.0.1:%d/day/SY123/2020-06-20" % s.port
            dom = browser(exe, os.path.join(top, "p1"), "--virtual-time-budget=15000", "--dump-dom", url)
            shot = os.path.abspath(os.environ.get("VORN_SCREENSHOT", "day-page.png"))
            pic = browser(exe, os.path.join(top, "p2"), "--virtual-time-budget=15000", "--hide-scrollbars",
                          "--window-size=1400,1500", "--screenshot=" + shot, url)
            index = browser(exe, os.path.join(top, "p3"), "--virtual-time-budget=10000", "--dump-dom",
                            "http://127.0.0.1:%d/" % s.port)
        finally:
            s.stop()

        failures = []
        html = dom.stdout
        rows = re.findall(r'<tr data-time="([^"]+)"', html)
        if len(rows) != 48:
            failures.append("%d table rows, not 48" % len(rows))
        elif rows[0] != "2020-06-20T23:30:00Z" or rows[-1] != "2020-06-20T00:00:00Z":
            failures.append("rows not newest first: %s ... %s" % (rows[0], rows[-1]))
        if 'data-ready="1"' not in html:
            failures.append("the page did not finish loading")
        m = re.search(r'data-pictures="(\d+)/(\d+)"', html)
        if not m or m.group(1) != m.group(2) or m.group(2) != "2":
            failures.append("pictures loaded: %s, not 2/2" % (m.group(0) if m else "none"))
        if "Cannot load the view" in html:
            failures.append("the page shows an error")
        for run in (dom, index):
            console = [l for l in run.stderr.splitlines() if "CONSOLE" in l]
            if console:
                failures.append("console messages: " + " | ".join(console))
        if not re.search(r'href="/day/SY123/2020-06-20"', index.stdout) or "AS00Q" not in index.stdout:
            failures.append("the station list lacks a day")
        if not os.path.exists(shot) or os.path.getsize(shot) < 10000:
            failures.append("no screenshot: " + pic.stderr[-500:])
        if failures:
            print("FAILED:\n  " + "\n  ".join(failures))
            print(html[:3000])
            return 1
        print("passed: 48 rows newest first, 2/2 pictures, no console message; screenshot " + shot)
        return 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
