"""vorn serve: the JSON API on a folder of day tables made by hand, and its safety: paths that
try to leave the folder, links out of it, hidden files, methods other than GET and HEAD, requests
that are too large."""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import shutil
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import live  # noqa: E402

HEAD = ("sounding,file,record,station,latitude_degN,longitude_degE,time,version,status,status_words,"
        "foF2_MHz,hmF2_km,TEC_TECU,B0_km\n")
SECRET = "secret-outside-the-folder"


def table(rows):
    return HEAD + "".join("%d,\"a,b.sao\",%d,XY123,1,2,%s,5,%s,,%s,%s,%s,%s\n" % ((i + 1, i + 1) + r)
                          for i, r in enumerate(rows))


class Server:
    def __init__(self, folder, *args):
        self.proc = subprocess.Popen([live.VORN, "serve", folder, "--listen", "127.0.0.1:0", *args],
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True, env=live.ENV)
        line = self.proc.stderr.readline()
        m = re.search(r"at http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            self.proc.kill()
            raise AssertionError("no address in: " + line + self.proc.stderr.read())
        self.port = int(m.group(1))
        self.first_line = line

    def raw(self, data, read_all=True):
        """Sends bytes as they are; returns (status, headers text, body bytes)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10 * live.SLOW) as s:
            s.sendall(data)
            got = b""
            while True:
                try:
                    b = s.recv(65536)
                except (ConnectionResetError, socket.timeout):
                    break
                if not b:
                    break
                got += b
        head, _, body = got.partition(b"\r\n\r\n")
        m = re.match(rb"HTTP/1\.[01] (\d+)", head)
        return (int(m.group(1)) if m else None), head.decode("latin-1"), body

    def get(self, path, method="GET", headers=""):
        return self.raw(("%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n%s\r\n" % (method, path, headers))
                        .encode("latin-1"))

    def json(self, path):
        status, _, body = self.get(path)
        return status, json.loads(body) if body else None

    def stop(self):
        self.proc.terminate()
        rc = self.proc.wait(20 * live.SLOW)
        self.proc.stderr.close()
        return rc


@unittest.skipUnless(os.environ.get("VORN_SERVE_BUILT") == "1", "vorn is built without the web view")
class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="vorn-serve-")
        cls.out = os.path.join(cls.top, "out")
        os.makedirs(os.path.join(cls.out, "XY123", "2020-06-20"))
        os.makedirs(os.path.join(cls.out, "ZZ9"))
        with open(os.path.join(cls.out, "XY123", "2020-06-20.csv"), "w") as f:
            f.write(table([("2020-06-20T00:05:00Z", "2", "5.5", "300.25", "8.1", "120"),
                           ("2020-06-20T12:00:00Z", "0", "", "", "", ""),
                           ("2020-06-20T23:55:00Z", "2", "6.25", "310", "9", "130.5")]))
        with open(os.path.join(cls.out, "XY123", "2020-06-21.csv"), "w") as f:
            f.write(table([("2020-06-21T01:00:00Z", "2", "4", "280", "7", "110")]))
        with open(os.path.join(cls.out, "XY123", "2020-06-20", "000500.svg"), "w") as f:
            f.write("<svg xmlns='http://www.w3.org/2000/svg'/>")
        with open(os.path.join(cls.out, "XY123", "2020-06-20.svg"), "w") as f:
            f.write("<svg xmlns='http://www.w3.org/2000/svg'/>")
        with open(os.path.join(cls.out, ".vorn-batch.manifest"), "w") as f:
            f.write("# manifest\n")
        with open(os.path.join(cls.top, "secret.csv"), "w") as f:
            f.write(SECRET)
        os.symlink(os.path.join(cls.top, "secret.csv"), os.path.join(cls.out, "XY123", "link.csv"))
        os.symlink(cls.top, os.path.join(cls.out, "up"))
        cls.s = Server(cls.out)

    @classmethod
    def tearDownClass(cls):
        cls.rc = cls.s.stop()
        shutil.rmtree(cls.top, ignore_errors=True)

    def test_stations_days_soundings(self):
        self.assertIn("at http://127.0.0.1:", self.s.first_line)
        self.assertNotIn("reachable from other machines", self.s.first_line)
        st, body = self.s.json("/api/stations")
        self.assertEqual(st, 200)
        self.assertEqual(body, [{"station": "XY123", "days": 2, "last_day": "2020-06-21"}])  # ZZ9 has no table
        st, body = self.s.json("/api/days?station=XY123")
        self.assertEqual([d["day"] for d in body["days"]], ["2020-06-21", "2020-06-20"])
        self.assertEqual(body["days"][1]["picture"], "/files/XY123/2020-06-20.svg")
        self.assertIsNone(body["days"][0]["picture"])
        self.assertIsNone(body["days"][0]["netcdf"])
        # Newest day by default, newest sounding first.
        st, body = self.s.json("/api/soundings?station=XY123")
        self.assertEqual([x["time"] for x in body["soundings"]], ["2020-06-21T01:00:00Z"])
        st, body = self.s.json("/api/soundings?station=XY123&from=2020-06-20&to=2020-06-20")
        s = body["soundings"]
        self.assertEqual([x["time"] for x in s], ["2020-06-20T23:55:00Z", "2020-06-20T12:00:00Z", "2020-06-20T00:05:00Z"])
        self.assertEqual(s[2], {"time": "2020-06-20T00:05:00Z", "status": 2, "status_text": "profile inverted",
                                "foF2_MHz": 5.5, "hmF2_km": 300.25, "TEC_TECU": 8.1, "B0_km": 120, "trace_fit_km": None, "file": "a,b.sao",
                                "record": 1, "picture": "/files/XY123/2020-06-20/000500.svg"})
        self.assertIsNone(s[1]["foF2_MHz"])
        self.assertIsNone(s[0]["picture"])
        st, body = self.s.json("/api/soundings?station=XY123&from=2020-06-20T06:00:00Z&to=2020-06-21T00:30:00Z")
        self.assertEqual([x["time"] for x in body["soundings"]], ["2020-06-20T23:55:00Z", "2020-06-20T12:00:00Z"])

    def test_bad_queries(self):
        cases = [("/api/days", 400), ("/api/days?station=../x", 400), ("/api/days?station=NOPE", 404),
                 ("/api/soundings?station=XY123&from=yesterday", 400),
                 ("/api/soundings?station=XY123&from=2020-06-21&to=2020-06-20", 400),
                 ("/api/soundings?station=XY123&from=2020-01-01&to=2020-12-31", 200),  # no table in most days
                 ("/api/nothing", 404), ("/day/XY123/2020-06-22", 404), ("/day/XY123/2020-13-01", 400)]
        for path, status in cases:
            with self.subTest(path=path):
                st, _, body = self.s.get(path)
                self.assertEqual(st, status, body)

    def test_pages_and_files(self):
        st, head, body = self.s.get("/day/XY123/2020-06-20")
        self.assertEqual(st, 200)
        self.assertIn(b'data-station="XY123"', body)
        self.assertIn("Content-Security-Policy", head)
        self.assertIn("X-Content-Type-Options: nosniff", head)
        for path, ctype in [("/", "text/html"), ("/static/app.js", "text/javascript"),
                            ("/static/style.css", "text/css"), ("/files/XY123/2020-06-20.csv", "text/csv"),
                            ("/files/XY123/2020-06-20/000500.svg", "image/svg+xml")]:
            with self.subTest(path=path):
                st, head, body = self.s.get(path)
                self.assertEqual(st, 200)
                self.assertIn("Content-Type: " + ctype, head)
        st, head, body = self.s.get("/files/XY123/2020-06-20.csv", "HEAD")
        self.assertEqual(st, 200)
        self.assertEqual(body, b"")
        self.assertRegex(head, r"Content-Length: [1-9]")

    def test_paths_stay_in_the_folder(self):
        tries = ["/files/../secret.csv", "/files/%2e%2e/secret.csv", "/files/XY123/../../secret.csv",
                 "/files/XY123/%2E%2E/%2e%2e/secret.csv", "/files/XY123/link.csv", "/files/up/secret.csv",
                 "/files/XY123%2f..%2f..%2fsecret.csv", "/files//etc/passwd", "/files/.vorn-batch.manifest",
                 "/files/XY123/2020-06-20.csv%00.svg", "/files/XY123/./2020-06-20.csv", "/files/XY123\\..\\x.csv",
                 "/../secret.csv", "/files/XY123/", "/files/XY123", "/files/" + "a/" * 600 + "x.csv",
                 "/files/XY123/2020-06-20.csv.bak", "/static/../secret.csv"]
        for path in tries:
            with self.subTest(path=path):
                st, _, body = self.s.get(path)
                self.assertIn(st, (400, 403, 404), body)
                self.assertNotIn(SECRET.encode(), body)
        self.assertEqual(self.s.get("/files/XY123/link.csv")[0], 403)
        self.assertEqual(self.s.get("/files/up/secret.csv")[0], 403)

    def test_only_get_and_head(self):
        for m in ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE"]:
            with self.subTest(method=m):
                st, head, _ = self.s.get("/api/stations", m, "Content-Length: 0\r\n")
                self.assertEqual(st, 405)
                self.assertIn("Allow: GET, HEAD", head)
        st, _, _ = self.s.get("/api/stations", "BREW")
        self.assertEqual(st, 400)

    def test_bounded_requests(self):
        st, _, _ = self.s.get("/api/stations?x=" + "a" * 10000)
        self.assertEqual(st, 414)
        st, _, _ = self.s.get("/api/stations", headers="X-Long: " + "a" * 10000 + "\r\n")
        self.assertIn(st, (400, 431, None))  # refused, or the connection closed
        st, _, _ = self.s.get("/api/stations", headers="".join("X-%d: a\r\n" % i for i in range(100)))
        self.assertEqual(st, 431)
        st, _, _ = self.s.raw(b"GET /api/stations HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5000\r\n\r\n" +
                              b"a" * 5000)
        self.assertEqual(st, 413)
        # The server still answers.
        self.assertEqual(self.s.json("/api/stations")[0], 200)


class CommandLine(unittest.TestCase):
    def test_usage_and_listen(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [([], 2), ([d, "--listen", "nope"], 2), ([d, "--listen", "1.2.3.4:99999"], 2),
                     ([os.path.join(d, "missing")], 1), ([d, d], 2), ([d, "--bogus"], 2)]
            if os.environ.get("VORN_SERVE_BUILT") != "1":
                cases = [([d], 1)]
            for args, rc in cases:
                with self.subTest(args=args):
                    r = subprocess.run([live.VORN, "serve", *args], capture_output=True, text=True, env=live.ENV,
                                       timeout=20 * live.SLOW)
                    self.assertEqual(r.returncode, rc, r.stderr)
                    if os.environ.get("VORN_SERVE_BUILT") != "1":
                        self.assertIn("built without the web view", r.stderr)
            if os.environ.get("VORN_SERVE_BUILT") == "1":
                s = Server(d)
                self.assertEqual(s.stop(), 0)
                r = subprocess.run([live.VORN, "serve", "--help"], capture_output=True, text=True)
                self.assertIn("default 127.0.0.1:8080", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
