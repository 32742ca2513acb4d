"""Load of `vorn serve` on the loopback address: a day of 288 soundings (one every 5 minutes, made
by vorn-synth and vorn watch), then N requests from C clients, each a keep-alive connection,
over a mix of the page, the JSON API, the day table and the pictures. Prints requests per second
and the 50th, 90th and 99th percentile latency. Bounded in count (and each request in time):
never a timed test.

    /usr/bin/python3 bench/serve_bench.py [--build DIR] [--requests 2000] [--clients 16]
"""
import argparse
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "build"))
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--clients", type=int, default=16)
    a = ap.parse_args()
    vorn, synth = os.path.join(a.build, "vorn"), os.path.join(a.build, "vorn-synth")
    data = os.environ.get("VORN_DATA", os.path.join(here, "..", "..", "shared", "data")) + ":" + a.build
    env = dict(os.environ, VORN_DATA=data)
    top = tempfile.mkdtemp(prefix="vorn-serve-bench-")
    try:
        indir, out = os.path.join(top, "in"), os.path.join(top, "out")
        os.makedirs(indir)
        with open(os.path.join(top, "day.txt"), "w") as f:
            for k in range(288):
                f.write("--time 2020-06-20T%02d:%02d\n" % (k // 12, 5 * (k % 12)))
        subprocess.run([synth, "--list", os.path.join(top, "day.txt"), "--profile", "none",
                        os.path.join(indir, "BN001_2020172000000.SAO")], check=True, env=env, capture_output=True)
        w = subprocess.Popen([vorn, "watch", indir, "-o", out, "--settle", "0.2"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        csv = os.path.join(out, "BN001", "2020-06-20.csv")
        for _ in range(1200):
            if os.path.exists(csv) and os.path.exists(os.path.join(out, "BN001", "2020-06-20.svg")):
                break
            time.sleep(0.1)
        w.send_signal(signal.SIGTERM)
        w.wait(60)
        if not os.path.exists(csv):
            sys.exit("serve_bench: the watch made no table (is this build without the export library?)")
        s = subprocess.Popen([vorn, "serve", out, "--listen", "127.0.0.1:0"], env=env, stderr=subprocess.PIPE,
                             text=True)
        port = int(re.search(r":(\d+)/", s.stderr.readline()).group(1))
        pictures = sorted(os.listdir(os.path.join(out, "BN001", "2020-06-20")))
        paths = ["/day/BN001/2020-06-20", "/api/soundings?station=BN001&from=2020-06-20&to=2020-06-20",
                 "/api/days?station=BN001", "/api/stations", "/files/BN001/2020-06-20.csv",
                 "/files/BN001/2020-06-20.svg"] + ["/files/BN001/2020-06-20/" + p for p in pictures[:10]]
        lat, errors, lock = [], [], threading.Lock()
        per = [a.requests // a.clients + (1 if i < a.requests % a.clients else 0) for i in range(a.clients)]

        def client(i):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            mine = []
            for k in range(per[i]):
                p = paths[(i + k) % len(paths)]
                t0 = time.perf_counter()
                try:
                    c.request("GET", p)
                    r = c.getresponse()
                    r.read()
                    ok = r.status == 200
                except (OSError, http.client.HTTPException) as e:
                    ok = False
                    c.close()
                    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    p += " (" + type(e).__name__ + ")"
                mine.append(time.perf_counter() - t0)
                if not ok:
                    with lock:
                        errors.append(p)
            c.close()
            with lock:
                lat.extend(mine)

        threads = [threading.Thread(target=client, args=(i,)) for i in range(a.clients)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wall = time.perf_counter() - t0
        s.send_signal(signal.SIGTERM)
        s.wait(20)
        lat.sort()
        q = lambda f: lat[min(len(lat) - 1, int(f * len(lat)))] * 1000  # noqa: E731
        print("serve_bench: %d requests from %d clients in %.2f s: %.0f requests/s; latency p50 %.2f ms, "
              "p90 %.2f ms, p99 %.2f ms; %d failed" % (len(lat), a.clients, wall, len(lat) / wall, q(0.5), q(0.9),
                                                        q(0.99), len(errors)))
        if errors:
            print("serve_bench: failed: " + ", ".join(sorted(set(errors))[:10]))
            return 1
        return 0
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
