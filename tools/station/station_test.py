#!/usr/bin/python3
"""End-to-end tests of the demonstration station with the real MPlayer, LAME and ffprobe.

Run: /usr/bin/python3 tools/station/station_test.py
Needs mplayer, ffmpeg (with ffprobe) and lame; uses only 127.0.0.1. Every child process has a
time limit, and every station and temporary folder is removed on the way out.
"""

import http.client
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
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

    def wait_for_log(self, text, limit=10):
        """Returns the log once it holds `text`, or as it is after `limit` seconds."""
        deadline = time.monotonic() + limit
        while text not in self.log_text() and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.log_text()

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


def fetch(url, headers=None, method="GET"):
    """Returns (status, headers, body) of one request; a body cut short is returned as far
    as it came."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.netloc, timeout=10)
    try:
        conn.request(method, parts.path, headers=headers or {})
        response = conn.getresponse()
        try:
            body = response.read()
        except http.client.IncompleteRead as err:
            body = err.partial
        return response.status, response.headers, body
    finally:
        conn.close()


def open_stream(url, headers=""):
    """Sends a GET for an endless body; returns (status, headers dict with lower-case names,
    socket, the body's first bytes)."""
    parts = urllib.parse.urlsplit(url)
    sock = socket.create_connection((parts.hostname, parts.port), timeout=10)
    sock.sendall("GET {} HTTP/1.1\r\nHost: {}\r\n{}\r\n".format(
        parts.path, parts.netloc, headers).encode("latin-1"))
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            break
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = dict((name.strip().lower(), value.strip())
                  for name, _, value in (line.partition(":") for line in lines[1:]))
    return int(lines[0].split()[1]), fields, sock, body


def read_until_closed(streams, limit):
    """Reads every socket of `streams` ({name: [socket, body]}) until each is closed or `limit`
    seconds have passed; returns the seconds at which each was closed (None: still open)."""
    started, closed = time.monotonic(), {}
    while len(closed) < len(streams) and time.monotonic() - started < limit:
        open_socks = [v[0] for k, v in streams.items() if k not in closed]
        ready, _, _ = select.select(open_socks, [], [], 0.1)
        for name, stream in streams.items():
            if stream[0] in ready:
                piece = stream[0].recv(65536)
                stream[1] += piece
                if not piece:
                    closed[name] = time.monotonic() - started
    for stream in streams.values():
        stream[0].close()
    return {name: closed.get(name) for name in streams}


def mp3_chain(audio):
    """The bytes of `audio` that follow each other as whole MPEG-2 Layer III frames of
    64 kbit/s at 22.05 kHz from its first byte."""
    pos = 0
    while pos + 4 <= len(audio) and audio[pos:pos + 3] in (b"\xff\xf3\x80", b"\xff\xf3\x82"):
        size = 208 + ((audio[pos + 2] >> 1) & 1)
        if pos + size > len(audio):
            break
        pos += size
    return pos


def split_icy(body, metaint):
    """Separates the audio of an Icecast body from its metadata blocks."""
    audio, blocks, pos = [], [], 0
    while pos < len(body):
        audio.append(body[pos:pos + metaint])
        pos += metaint
        if pos < len(body):
            size = body[pos] * 16
            blocks.append(body[pos + 1:pos + 1 + size])
            pos += 1 + size
    return b"".join(audio), blocks


def episode_links(page):
    """The absolute addresses between the page's markers, in order."""
    region = page[page.index("Today's programme"):page.index("Earlier programmes")]
    return re.findall(r'"(\w+://[^"]*)"', region)


def probe_seconds(url):
    """The media's duration as ffprobe reads it."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "csv=p=0", url], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=TOOL_LIMIT, check=True).stdout
    return float(out)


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
        for tool in ("mplayer", "ffmpeg", "ffprobe", "lame"):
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
        with Station(self.tmp, "--seconds", "20", "--close-after", "8") as s:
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

    def test_file_sources_answer_ranges_and_validators(self):
        for kind in ("mp3", "m4a"):
            with self.subTest(kind=kind), Station(self.tmp, "--seconds", "20",
                                                  "--source", kind) as s:
                url = "{}/show.{}".format(s.base, kind)
                page = s.get("/programme.html")[1]
                self.assertEqual(episode_links(page), [url])
                self.assertIn("/live.ram", page)  # outside the markers
                self.assertAlmostEqual(probe_seconds(url), 20.0, delta=1.0)

                status, head, whole = fetch(url)
                self.assertEqual(status, 200)
                self.assertEqual(int(head["Content-Length"]), len(whole))
                self.assertEqual(head["Accept-Ranges"], "bytes")
                etag, date = head["ETag"], head["Last-Modified"]
                cases = (  # (Range, If-Range, status, expected body)
                    ("bytes=1000-", None, 206, whole[1000:]),
                    ("bytes=1000-1999", etag, 206, whole[1000:2000]),
                    ("bytes=1000-", date, 206, whole[1000:]),
                    ("bytes=1000-", '"other"', 200, whole),
                    ("bytes=1000-", "Mon, 02 Jan 2006 15:04:05 GMT", 200, whole),
                    ("bytes={}-".format(len(whole)), None, 416, b""),
                )
                for asked, if_range, want_status, want_body in cases:
                    with self.subTest(range=asked, if_range=if_range):
                        headers = {"Range": asked}
                        if if_range:
                            headers["If-Range"] = if_range
                        status, head, body = fetch(url, headers)
                        self.assertEqual(status, want_status)
                        self.assertEqual(body, want_body)
                        if status == 206:
                            first = int(asked[6:].split("-")[0])
                            self.assertEqual(head["Content-Range"], "bytes {}-{}/{}".format(
                                first, first + len(body) - 1, len(whole)))
                self.assertRegex(s.log_text(), r"http GET /show\.{} Range: bytes=1000- "
                                 r"-> 206 bytes 1000-\d+/{}\n".format(kind, len(whole)))

    def test_files_without_ranges_and_with_a_wrong_length(self):
        with Station(self.tmp, "--seconds", "5", "--source", "mp3", "--no-ranges",
                     "--wrong-length", "100") as s:
            status, head, body = fetch(s.base + "/show.mp3", {"Range": "bytes=100-"})
            self.assertEqual(status, 200)
            self.assertNotIn("Accept-Ranges", head)
            self.assertEqual(int(head["Content-Length"]), len(body) + 100)
            self.assertIn("(--wrong-length)", s.log_text())

    def test_changed_file_is_sent_whole_to_a_resumed_download(self):
        # Paced, so that closing the connection cuts the first body short.
        with Station(self.tmp, "--seconds", "5", "--source", "mp3", "--rate", "50000",
                     "--change-file") as s:
            url = s.base + "/show.mp3"
            parts = urllib.parse.urlsplit(url)
            conn = http.client.HTTPConnection(parts.netloc, timeout=10)
            conn.request("GET", parts.path)
            first = conn.getresponse()
            old_etag, part = first.headers["ETag"], first.read(4000)
            conn.close()
            status, head, body = fetch(url, {"Range": "bytes={}-".format(len(part)),
                                             "If-Range": old_etag})
            self.assertEqual(status, 200)
            self.assertNotEqual(head["ETag"], old_etag)
            self.assertNotEqual(body[:len(part)], part)
            status, _, rest = fetch(url, {"Range": "bytes=4000-", "If-Range": head["ETag"]})
            self.assertEqual((status, rest), (206, body[4000:]))
        with open(self.path("changed.mp3"), "wb") as f:
            f.write(body)
        self.assertAlmostEqual(probe_seconds(self.path("changed.mp3")), 5.0, delta=1.0)

    def test_hls_source(self):
        with Station(self.tmp, "--seconds", "20", "--source", "hls",
                     "--missing-segment", "1") as s:
            url = s.base + "/show.m3u8"
            self.assertEqual(episode_links(s.get("/programme.html")[1]), [url])
            status, playlist = s.get("/show.m3u8")
            self.assertEqual(status, 200)
            self.assertIn("#EXT-X-PLAYLIST-TYPE:VOD\n", playlist)
            self.assertTrue(playlist.endswith("#EXT-X-ENDLIST\n"))
            lengths = [float(x) for x in re.findall(r"#EXTINF:([\d.]+),", playlist)]
            self.assertEqual(len(lengths), 4)  # 6 s segments
            self.assertAlmostEqual(sum(lengths), 20.0, delta=0.1)
            self.assertEqual(re.findall(r"^[^#].*", playlist, re.M),
                             ["seg000.ts", "seg001.ts", "seg002.ts", "seg003.ts"])
            self.assertAlmostEqual(probe_seconds(url), 20.0, delta=1.0)
            status, head, segment = fetch(s.base + "/seg000.ts")
            self.assertEqual((status, head["Content-Type"], segment[:1]), (200, "video/mp2t", b"G"))
            self.assertEqual(s.get("/seg001.ts")[0], 404)
            self.assertEqual(fetch(s.base + "/seg002.ts")[0], 200)
        with Station(self.tmp, "--seconds", "3", "--source", "hls", "--live-hls") as s:
            status, playlist = s.get("/show.m3u8")
            self.assertEqual(status, 200)
            self.assertIn("#EXTINF:", playlist)
            self.assertNotIn("#EXT-X-ENDLIST", playlist)

    def test_live_sources(self):
        # The drop comes 2.5 s after the start, when the streams have run for nearly that long.
        with Station(self.tmp, "--source", "live", "--seconds", "3", "--live-drop", "2.5:1",
                     "--live-segment-seconds", "1") as s:
            started = time.monotonic()
            url = s.base + "/live.mp3"
            self.assertEqual(episode_links(s.get("/programme.html")[1]), [url])
            status, first_playlist = s.get("/live.m3u8")
            self.assertEqual(status, 200)

            asked = time.monotonic()
            streams = {}
            for name, headers in (("plain", ""), ("icy", "Icy-MetaData: 1\r\n")):
                status, head, sock, body = open_stream(url, headers)
                self.assertEqual((status, head["content-type"]), (200, "audio/mpeg"))
                self.assertNotIn("content-length", head)
                self.assertEqual((head["icy-br"], head["icy-name"]), ("64", "Radio Airtrove"))
                self.assertIn("icy-genre", head)
                # Metadata blocks only for a client that asks for them.
                self.assertEqual(head.get("icy-metaint"), "16000" if headers else None)
                streams[name] = [sock, body]
            closed = read_until_closed(streams, 10)
            self.assertNotIn(None, closed.values(), "the drop closes both streams")
            self.assertEqual(s.get("/live.mp3")[0], 503)

            # 64 kbit/s, at most about a second ahead of the clock.
            plain = streams["plain"][1]
            seconds = time.monotonic() - asked
            self.assertLess(len(plain), 8000 * (seconds + 1) + 1000)
            self.assertGreater(len(plain), 8000 * (seconds - 1))
            self.assertGreaterEqual(mp3_chain(plain), len(plain) - 209)
            audio, blocks = split_icy(streams["icy"][1], 16000)
            self.assertGreaterEqual(len(blocks), 1)
            self.assertEqual(blocks[0].rstrip(b"\0"), b"StreamTitle='Radio Airtrove: show';")
            self.assertEqual(set(blocks[1:]), set() if len(blocks) == 1 else {b""})
            self.assertGreaterEqual(mp3_chain(audio), len(audio) - 209)

            # Served again after the drop.
            time.sleep(max(0.0, started + 3.8 - time.monotonic()))
            status, _, sock, _ = open_stream(url)
            sock.close()
            self.assertEqual(status, 200)

            status, playlist = s.get("/live.m3u8")
            self.assertEqual(status, 200)
            for text in (first_playlist, playlist):
                self.assertNotIn("#EXT-X-ENDLIST", text)
                self.assertNotIn("#EXT-X-PLAYLIST-TYPE", text)
                self.assertEqual(len(re.findall(r"^live\d{3,}\.ts$", text, re.M)), 3)
            sequence = [int(re.search(r"#EXT-X-MEDIA-SEQUENCE:(\d+)", text).group(1))
                        for text in (first_playlist, playlist)]
            self.assertGreater(sequence[1], sequence[0])
            last = sequence[1] + 2
            self.assertEqual(s.get("/live{:03d}.ts".format(last + 3))[0], 404)
            # Segments made once and repeated: their timestamps run on, 1920 ticks an AAC frame.
            with open(self.path("live.ts"), "wb") as f:
                for number in range(last + 1):
                    f.write(fetch("{}/live{:03d}.ts".format(s.base, number))[2])
            stamps = subprocess.run(
                ["ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0",
                 self.path("live.ts")], stdin=subprocess.DEVNULL, capture_output=True,
                text=True, timeout=TOOL_LIMIT, check=True).stdout
            stamps = [int(x) for x in re.findall(r"^(\d+)", stamps, re.M)]
            self.assertGreater(len(stamps) * 1024 / 48000, last)
            self.assertEqual({b - a for a, b in zip(stamps, stamps[1:])}, {1920})

            log = s.wait_for_log("(client gone)")
        self.assertIn("http GET /live.mp3 -> 200 live\n", log)
        self.assertIn("http GET /live.mp3 Icy-MetaData: 1 -> 200 live icy-metaint 16000\n", log)
        self.assertRegex(log, r"http GET /live\.mp3 live stream ended after \d+ bytes "
                         r"\(--live-drop\)\n")
        self.assertIn("live drop at 2.5 s: closed 2 connection(s) to /live.mp3", log)
        self.assertIn("http GET /live.mp3 -> 503 (--live-drop)\n", log)
        self.assertIn("live back at 3.5 s", log)

    def test_playlists(self):
        with Station(self.tmp, "--seconds", "3", "--source", "m3u", "--nest", "2",
                     "--both-links") as s:
            url = s.base + "/nest2.m3u"
            self.assertEqual(episode_links(s.get("/programme.html")[1]),
                             [url, s.base + "/show.ram"])
            title = "Radio Airtrove: show"
            self.assertEqual(s.get("/nest2.m3u"),
                             (200, "#EXTM3U\n# {}\n{}/nest1.m3u\n".format(title, s.base)))
            self.assertEqual(s.get("/nest1.m3u")[1].splitlines()[-1], s.base + "/show.mp3")
            self.assertEqual(s.get("/nest3.m3u")[0], 404)
            self.assertEqual(s.get("/show.m3u")[1].splitlines()[-1], s.base + "/show.mp3")
            self.assertEqual(s.get("/show.pls"), (200, (
                "[playlist]\nNumberOfEntries=1\nFile1={}/show.mp3\nTitle1={}\nLength1=-1\n"
                "Version=2\n").format(s.base, title)))
            self.assertEqual(fetch(s.base + "/show.mp3")[0], 200)
        targets = (("self", "/show.pls"), ("file", None), ("m3u", "/show-inner.m3u"),
                   ("hls", "/show.m3u8"))
        for target, path in targets:
            with self.subTest(target=target), Station(
                    self.tmp, "--seconds", "3", "--source", "pls",
                    "--playlist-target", target) as s:
                entry = re.search(r"^File1=(.*)$", s.get("/show.pls")[1], re.M).group(1)
                self.assertEqual(entry, s.base + path if path else "file:///etc/passwd")
                if path:
                    self.assertEqual(s.get(path)[0], 200)


if __name__ == "__main__":
    unittest.main(verbosity=2)
