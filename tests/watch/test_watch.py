"""vorn watch as a station's disk drives it: files written whole, in pieces, renamed into place,
rewritten and removed, INDIR missing, a burst of 1,000 files; the outputs against vorn batch's and
the day tables against vorn-export's."""
import csv
import io
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import live  # noqa: E402
from live import Watch, TempDir, wait_for  # noqa: E402

BOUND = 60  # seconds within which a file must have been done (a loaded CI machine)


def batch(indir, outdir, *args):
    r = subprocess.run([live.VORN, "batch", "-o", outdir, *args, indir], env=live.ENV, capture_output=True, text=True)
    return r


def rows_of(text, day):
    """The rows of a characteristics table of one UT day, without the running number."""
    rows = list(csv.reader(io.StringIO(text)))
    head = rows[0]
    t = head.index("time")
    return head[1:], sorted(r[1:] for r in rows[1:] if r[t].startswith(day))


class Arrivals(unittest.TestCase):
    def test_files_as_a_station_writes_them(self):
        with TempDir() as d:
            indir, out = os.path.join(d, "in"), os.path.join(d, "out")
            os.makedirs(os.path.join(indir, "old"))
            # Files there before the watch starts: done at the start (catch-up).
            for n in sorted(os.listdir(live.SAMPLES))[:2]:
                shutil.copy(os.path.join(live.SAMPLES, n), os.path.join(indir, "old", n))
            text = live.read_bytes(live.EXAMPLE)
            with Watch(indir, out, "--settle", "1") as w:
                self.assertTrue(wait_for(lambda: len(w.lines_about("old/")) == 2, BOUND), w.log())
                # Whole, into a folder made after the start.
                os.makedirs(os.path.join(indir, "new", "deep"))
                time.sleep(0.3)
                shutil.copy(live.EXAMPLE, os.path.join(indir, "new", "deep", "whole.sao"))
                # In pieces with pauses, one open file (each pause shorter than --settle).
                with open(os.path.join(indir, "pieces.sao"), "wb") as f:
                    for k in range(4):
                        f.write(text[k * len(text) // 4:(k + 1) * len(text) // 4])
                        f.flush()
                        time.sleep(0.4)
                # Written under another name and renamed into place.
                tmp = os.path.join(indir, "renamed.sao.part")
                with open(tmp, "wb") as f:
                    f.write(text)
                os.rename(tmp, os.path.join(indir, "renamed.sao"))
                # Removed before it was complete.
                gone = os.path.join(indir, "gone.sao")
                with open(gone, "wb") as f:
                    f.write(text[:100])
                    f.flush()
                    os.remove(gone)
                for name in ("whole.sao", "pieces.sao", "renamed.sao"):
                    self.assertTrue(wait_for(lambda: w.lines_about(name), BOUND), name + "\n" + w.log())
                self.assertEqual(len(w.lines_about("pieces.sao")), 1, w.log())
                self.assertIn("gone.sao: removed before it was run", w.log())
                # Rewritten with other soundings: done again.
                live.synth(os.path.join(d, "other.sao"), "--records", "3", "--vary", "--seed", "5")
                shutil.copy(os.path.join(d, "other.sao"), os.path.join(indir, "new", "deep", "whole.sao"))
                self.assertTrue(wait_for(lambda: len(w.lines_about("whole.sao")) == 2, BOUND), w.log())
                time.sleep(0.5)
                self.assertEqual(w.stop(), 0, w.log())
            self.assertIn("stopped", w.log())
            self.assertFalse(os.path.exists(os.path.join(out, "gone.sao")))

            # The same bytes as a batch over the same folder.
            ref = os.path.join(d, "ref")
            r = batch(indir, ref)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(live.sao_outputs(out), live.sao_outputs(ref))
            self.assertEqual(len(live.sao_outputs(out)), 5)

            if not live.tables_built():
                self.assertIn("are not written", w.log())
                return
            # A table per station and day, as vorn-export makes it from the batch's outputs.
            tables = []
            for st in os.listdir(out):
                if os.path.isdir(os.path.join(out, st)) and st not in ("old", "new"):
                    tables += [(st, f[:-4]) for f in os.listdir(os.path.join(out, st)) if f.endswith(".csv")]
            self.assertGreaterEqual(len(tables), 3, tables)
            keys = sorted(live.sao_outputs(ref))
            exported = os.path.join(d, "all.csv")
            subprocess.run([live.EXPORT, "-o", exported, *keys], cwd=ref, check=True, env=live.ENV,
                           capture_output=True)
            with open(exported) as f:
                everything = f.read()
            for st, day in tables:
                base = os.path.join(out, st, day)
                for ext in (".nc",) + ((".svg",) if live.pictures_built() else ()):
                    self.assertTrue(os.path.getsize(base + ext) > 0, base + ext)
                with open(base + ".csv") as f:
                    head, got = rows_of(f.read(), day)
                _, want = rows_of(everything, day)
                s = head.index("station")
                want = [r for r in want if (r[s] or "unknown") == st]
                self.assertEqual(got, want, base)
            if live.pictures_built():
                pics = [f for dp, _, fs in os.walk(out) for f in fs if f.endswith(".svg") and len(f) == 10]
                self.assertGreaterEqual(len(pics), 5)
            # No temporary file is left anywhere.
            self.assertFalse([f for dp, _, fs in os.walk(out) for f in fs if f.endswith(".tmp")])

    def test_restart_does_what_changed_and_keeps_the_lock(self):
        with TempDir() as d:
            indir, out = os.path.join(d, "in"), os.path.join(d, "out")
            os.makedirs(indir)
            for n in sorted(os.listdir(live.SAMPLES)):
                shutil.copy(os.path.join(live.SAMPLES, n), indir)
            with Watch(indir, out, "--settle", "0.2") as w:
                self.assertTrue(wait_for(lambda: len(w.lines_about(".SAO")) == 3, BOUND), w.log())
                # The folder is this watch's: a batch on it stops.
                r = batch(indir, out)
                self.assertEqual(r.returncode, 1)
                self.assertIn("in use by another batch", r.stderr)
                self.assertEqual(w.stop(signal.SIGINT), 0)
            # Changed while no watch ran: only that file is done again.
            victim = os.path.join(indir, sorted(os.listdir(indir))[0])
            with open(victim, "ab") as f:
                f.write(b"")
            os.utime(victim, (time.time() - 100, time.time() - 100))
            with Watch(indir, out, "--settle", "0.2") as w:
                self.assertTrue(wait_for(lambda: "1 file to do, 2 up to date" in w.log(), BOUND), w.log())
                self.assertTrue(wait_for(lambda: len(w.lines_about(".SAO")) == 1, BOUND), w.log())
                self.assertEqual(w.stop(), 0)

    def test_indir_missing_and_back(self):
        for mode in ([], ["--poll", "0.2"]):
            with self.subTest(mode=mode or "events"), TempDir() as d:
                indir, out = os.path.join(d, "in"), os.path.join(d, "out")
                with Watch(indir, out, "--settle", "0.5", *mode) as w:
                    self.assertTrue(wait_for(lambda: "is missing; looking for it" in w.log(), BOUND), w.log())
                    os.makedirs(indir)
                    shutil.copy(live.EXAMPLE, os.path.join(indir, "a.sao"))
                    self.assertTrue(wait_for(lambda: w.lines_about("a.sao"), BOUND), w.log())
                    shutil.rmtree(indir)
                    self.assertTrue(wait_for(lambda: "is gone; looking for it" in w.log(), BOUND), w.log())
                    os.makedirs(indir)
                    shutil.copy(live.EXAMPLE, os.path.join(indir, "b.sao"))
                    self.assertTrue(wait_for(lambda: w.lines_about("b.sao"), BOUND), w.log())
                    self.assertIn("INDIR is back", w.log())
                    # A file written slowly is done once it stopped changing (polling sees no close).
                    with open(os.path.join(indir, "slow.sao"), "wb") as f:
                        text = live.read_bytes(live.EXAMPLE)
                        f.write(text[:500])
                        f.flush()
                        time.sleep(0.3)
                        f.write(text[500:])
                    self.assertTrue(wait_for(lambda: w.lines_about("slow.sao"), BOUND), w.log())
                    self.assertEqual(w.stop(), 0)
                self.assertEqual(live.sao_outputs(out)["slow.sao"], live.read_bytes(os.path.join(out, "b.sao")))
                self.assertEqual(len(w.lines_about("slow.sao")), 1, w.log())

    def test_usage(self):
        cases = [([], 2, "the folder to watch is missing"),
                 (["in"], 2, "the output folder is missing"),
                 (["in", "-o", "out", "--settle", "-1"], 2, "--settle wants"),
                 (["in", "-o", "out", "--poll", "x"], 2, "--poll wants"),
                 (["in", "other", "-o", "out"], 2, "one folder"),
                 (["in", "-o", "out", "--bogus"], 2, "unknown option")]
        for args, rc, text in cases:
            with self.subTest(args=args):
                r = subprocess.run([live.VORN, "watch", *args], capture_output=True, text=True, env=live.ENV)
                self.assertEqual(r.returncode, rc)
                self.assertIn(text, r.stderr)
        r = subprocess.run([live.VORN, "watch", "--help"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage: vorn watch", r.stdout)


class Serving(unittest.TestCase):
    @unittest.skipUnless(os.environ.get("VORN_SERVE_BUILT") == "1" and live.tables_built(),
                         "no web view or no tables in this build")
    def test_the_view_follows_the_watch(self):
        import json
        import re
        import urllib.request
        with TempDir() as d:
            indir, out = os.path.join(d, "in"), os.path.join(d, "out")
            os.makedirs(indir)
            for name, times in (("a", ["00:00", "00:30"]), ("b", ["01:00"])):
                with open(os.path.join(d, name + ".txt"), "w") as f:
                    f.writelines("--time 2020-06-20T%s\n" % t for t in times)
                live.synth(os.path.join(d, "SY123_%s.SAO" % name), "--list", os.path.join(d, name + ".txt"))
            with Watch(indir, out, "--settle", "0.2", "--serve", "127.0.0.1:0") as w:
                self.assertTrue(wait_for(lambda: re.search(r"at http://127.0.0.1:(\d+)/", w.log()), BOUND), w.log())
                port = re.search(r"at http://127.0.0.1:(\d+)/", w.log()).group(1)
                url = "http://127.0.0.1:%s/api/soundings?station=SY123&from=2020-06-20" % port

                def soundings():
                    try:
                        with urllib.request.urlopen(url, timeout=5 * live.SLOW) as r:
                            return json.load(r)
                    except OSError:  # no table yet: 404
                        return None
                shutil.copy(os.path.join(d, "SY123_a.SAO"), indir)
                first = wait_for(lambda: (lambda x: x if x and len(x["soundings"]) == 2 else None)(soundings()), BOUND)
                self.assertTrue(first, w.log())
                shutil.copy(os.path.join(d, "SY123_b.SAO"), indir)
                second = wait_for(lambda: (lambda x: x if x and len(x["soundings"]) == 3 else None)(soundings()), BOUND)
                self.assertTrue(second, w.log())
                self.assertNotEqual(first["updated"], second["updated"])
                self.assertEqual([x["time"][11:16] for x in second["soundings"]], ["01:00", "00:30", "00:00"])
                self.assertEqual(w.stop(), 0)


class Burst(unittest.TestCase):
    def test_a_thousand_files_at_once(self):
        with TempDir() as d:
            indir, out, src = os.path.join(d, "in"), os.path.join(d, "out"), os.path.join(d, "src")
            os.makedirs(indir)
            os.makedirs(src)
            samples = [os.path.join(live.SAMPLES, n) for n in sorted(os.listdir(live.SAMPLES))] + [live.EXAMPLE]
            with Watch(indir, out, "--settle", "1", "-j", "4") as w:
                self.assertTrue(wait_for(lambda: "watching" in w.log(), BOUND), w.log())
                for k in range(1000):
                    sub = os.path.join(indir, "d%02d" % (k % 10))
                    os.makedirs(sub, exist_ok=True)
                    shutil.copy(samples[k % len(samples)], os.path.join(sub, "f%04d.sao" % k))
                done = lambda: len([l for l in w.log().splitlines() if " with a profile" in l])  # noqa: E731
                self.assertTrue(wait_for(lambda: done() >= 1000, 300, step=0.5), "%d done\n%s" % (done(), w.log()[-3000:]))
                self.assertEqual(w.stop(), 0)
            self.assertEqual(done(), 1000)
            outs = live.sao_outputs(out)
            self.assertEqual(len(outs), 1000)
            for k in range(1000):
                self.assertEqual(outs["d%02d/f%04d.sao" % (k % 10, k)], outs["d%02d/f%04d.sao" % (k % len(samples), k % len(samples))])
            with open(os.path.join(out, ".vorn-batch.manifest")) as f:
                manifest = [l for l in f if not l.startswith("#")]
            self.assertEqual(len({l.split("\t")[0] for l in manifest}), 1000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
