#!/usr/bin/python3
"""End-to-end tests of the demonstration station with the real MPlayer and LAME.

Run: /usr/bin/python3 tools/station/station_test.py
Needs mplayer, ffmpeg and lame; uses only 127.0.0.1. Every child process has a
time limit, and every station and temporary folder is removed on the way out.
"""

import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request
import wave

STATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "station.py")
PYTHON = "/usr/bin/python3"
TOOL_LIMIT = 60  # seconds for any one mplayer or lame run


class Station:
    """A running station; `with Station(...) as s:` stops it and checks its exit."""

    def __init__(self, workdir, *args):
        self.log_path = os.path.join(workdir, "station-{}.log".format(time.monotonic_ns()))
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([PYTHON, STATION, *args], stdout=subprocess.PIPE,
                                     stderr=self.log, text=True)
        self.page_url = self.read_ready_line()
        self.base = self.page_url.rsplit("/", 1)[0]

    def read_ready_line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], 30)
        line = self.proc.stdout.readline() if ready else ""
        match = re.fullmatch(r"station ready (http://127\.0\.0\.1:\d+/programme\.html)\n", line)
        if not match:
            self.stop()
            raise AssertionError("no ready line, got {!r}; log:\n{}".format(line, self.log_text()))
        return match.group(1)

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()

    def get(self, path):
        """Returns (status, body text) of an HTTP GET."""
        try:
            with urllib.request.urlopen(self.base + path, timeout=10) as r:
                return r.status, r.read().decode("utf-8")
        except urllib.error.HTTPError as err:
            return err.code, err.read().decode("utf-8")

    def stream_url(self):
        status, ram = self.get("/show.ram")
        assert status == 200, status
        return ram.strip().splitlines()[-1]

    def stop(self):
        """Sends SIGTERM and returns the exit code (killing after 10 s)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.log.close()
        return self.proc.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        code = self.stop()
        if exc[0] is None and code != 0:
            raise AssertionError("station exited with {}".format(code))


def capture(url, dump, **kwargs):
    """Runs the real MPlayer capture; returns (exit code, output)."""
    proc = subprocess.run(
        ["mplayer", "-slave", "-dumpfile", dump, "-dumpstream", url, "-bandwidth", "100000"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        timeout=kwargs.get("timeout", TOOL_LIMIT))
    return proc.returncode, proc.stdout.decode("latin-1")


def decode(dump, wav):
    """Decodes a dump with MPlayer; returns the WAV's (seconds, frames bytes)."""
    subprocess.run(["mplayer", "-slave", "-quiet", dump, "-ao", "pcm:fast:file=" + wav,
                    "-vc", "null", "-vo", "null"],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=TOOL_LIMIT, check=True)
    with wave.open(wav) as w:
        frames = w.readframes(w.getnframes())
        return w.getnframes() / w.getframerate(), frames


class StationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("mplayer", "ffmpeg", "lame"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="station-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def test_page_ram_capture_decode_encode(self):
        with Station(self.tmp, "--seconds", "12", "--start", "10") as s:
            status, page = s.get("/programme.html")
            self.assertEqual(status, 200)
            after = page.index("Today's programme")
            link = page.index('"{}/show.ram"'.format(s.base))
            self.assertLess(after, link)
            self.assertLess(link, page.index("Earlier programmes"))
            self.assertEqual(s.get("/nothing.html")[0], 404)

            # MPlayer keeps "?start=10" in every request; the whole programme still comes.
            url = s.stream_url()
            self.assertRegex(url, r"^rtsp://127\.0\.0\.1:\d+/show\.rm\?start=10$")
            code, out = capture(url, self.path("show.rm"))
            self.assertEqual(code, 0, out)
            self.assertIn("Stream EOF detected", out)
            seconds, _ = decode(self.path("show.rm"), self.path("show.wav"))
            self.assertAlmostEqual(seconds, 12.0, delta=0.05)

        subprocess.run(["lame", "-h", "-V9", "-c", self.path("show.wav"), self.path("show.mp3")],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=TOOL_LIMIT, check=True)
        self.assertGreater(os.path.getsize(self.path("show.mp3")), 1000)

    def test_same_episode_repeats_and_new_episode_differs(self):
        audio = {}
        for label, extra in (("first", []), ("again", []), ("new", ["--new-episode"])):
            with Station(self.tmp, "--seconds", "3", *extra) as s:
                code, out = capture(s.stream_url(), self.path(label + ".rm"))
                self.assertEqual(code, 0, out)
            _, audio[label] = decode(self.path(label + ".rm"), self.path(label + ".wav"))
        self.assertEqual(audio["first"], audio["again"])
        self.assertNotEqual(audio["first"], audio["new"])

    def test_ten_minute_programme_captures_in_seconds(self):
        with Station(self.tmp, "--seconds", "600") as s:
            started = time.monotonic()
            code, out = capture(s.stream_url(), self.path("long.rm"))
            elapsed = time.monotonic() - started
            self.assertEqual(code, 0, out)
        self.assertLess(elapsed, 10)
        seconds, _ = decode(self.path("long.rm"), self.path("long.wav"))
        self.assertAlmostEqual(seconds, 600.0, delta=0.05)

    def test_dropped_connection_gives_shorter_decodable_dump(self):
        with Station(self.tmp, "--seconds", "20", "--drop-after", "8") as s:
            code, out = capture(s.stream_url(), self.path("drop.rm"))
            self.assertEqual(code, 0, out)
        self.assertGreater(os.path.getsize(self.path("drop.rm")), 0)
        seconds, _ = decode(self.path("drop.rm"), self.path("drop.wav"))
        # MPlayer's dump may lose up to 2 KB (about 1.3 s) at a dropped end.
        self.assertGreater(seconds, 6.5)
        self.assertLessEqual(seconds, 8.0)

    def test_refused_sessions_end_with_exit_0_and_empty_dump(self):
        cases = (
            (["--server-type", "Acme"], "unsupported RTSP server"),
            (["--describe-404"], "404 Not Found"),
        )
        for args, message in cases:
            with self.subTest(args=args), Station(self.tmp, "--seconds", "3", *args) as s:
                dump = self.path("refused.rm")
                code, out = capture(s.stream_url(), dump)
                self.assertEqual(code, 0, out)
                self.assertIn(message, out)
                self.assertEqual(os.path.getsize(dump), 0)

    def test_http_404_hides_the_programme_page(self):
        with Station(self.tmp, "--seconds", "3", "--http-404") as s:
            status, page = s.get("/programme.html")
        self.assertEqual(status, 404)
        self.assertNotIn(".ram", page)

    def test_paced_station_survives_a_client_killed_mid_stream(self):
        with Station(self.tmp, "--seconds", "5", "--paced") as s:
            url = s.stream_url()
            with self.assertRaises(subprocess.TimeoutExpired):
                capture(url, self.path("killed.rm"), timeout=1.5)
            started = time.monotonic()
            code, out = capture(url, self.path("paced.rm"))
            elapsed = time.monotonic() - started
            self.assertEqual(code, 0, out)
            self.assertIn("connection ended", s.log_text())
        # Real time, one second ahead of the clock.
        self.assertGreater(elapsed, 3.5)
        seconds, _ = decode(self.path("paced.rm"), self.path("paced.wav"))
        self.assertAlmostEqual(seconds, 5.0, delta=0.05)


if __name__ == "__main__":
    unittest.main(verbosity=2)
