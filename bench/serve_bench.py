#!/usr/bin/python3
"""Benchmarks "airtrove --serve" on 127.0.0.1.

    bench/serve_bench.py [--program build/airtrove] [--runs 5] [--megabytes 100]
                         [--only throughput|feed|memory]

1. Download throughput of one episode of --megabytes MB, against reading the same file with cat
   (> /dev/null) and against the same download from "python3 -m http.server": the best of --runs
   runs each, the page cache warm, and both ratios (airtrove / cat, airtrove / python). Two
   clients: curl (-o /dev/null), and a socket that only counts the bytes (recv_into a 4 MiB
   buffer), which shows the servers' own speed where curl's becomes the limit.
2. The feed of a folder of 1,000 episodes (real LAME files, so every item gets its duration):
   requests per second for one client on a kept-alive connection (curl fetching the feed's
   address 2,000 times in one run) and for four such clients at once.
3. The server's resident memory (VmRSS sampled every 20 ms, and VmHWM) while 20 clients download
   at once, each held to 20 MB/s so that they overlap: for an episode of 10 MB and for one of
   --megabytes MB; it must not grow with the file's size.
"""

import argparse
import os
import re
import socket
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def file_url(path):
    return "file://" + urllib.parse.quote(path.encode("utf-8"), safe="/-._~")


def write_feed(folder, title, names):
    """The feed as the job writes it (FeedDocument): CR LF lines, file:// addresses."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd">',
             "<channel>", "<title>%s</title>" % title,
             "<link>%s</link>" % file_url(title + ".xml"),
             "<description>%s, rebroadcast</description>" % title,
             "<itunes:author>http://radio.example/</itunes:author>", "<language>en-gb</language>",
             "<copyright>(C) http://radio.example/</copyright>", "<ttl>720</ttl>",
             "<pubDate>Tue, 10 Mar 2026 08:05:09 +0000</pubDate>",
             "<lastBuildDate>Tue, 10 Mar 2026 08:05:09 +0000</lastBuildDate>",
             "<itunes:keywords>%s</itunes:keywords>" % title]
    for name in names:
        url = file_url(os.path.join(folder, name))
        size = os.path.getsize(os.path.join(folder, name))
        lines += ["<item>", "  <title>%s</title>" % name, "  <description>%s</description>" % name,
                  "  <pubDate>Sat, 06 Jan 2007 00:00:00 +0000</pubDate>",
                  '  <guid isPermaLink="true">%s</guid>' % url,
                  '  <enclosure url="%s" length="%d" type="audio/mpeg"/>' % (url, size),
                  "</item>"]
    lines += ["</channel>", "</rss>"]
    with open(os.path.join(folder, title + ".xml"), "w", encoding="utf-8", newline="") as out:
        out.write("\r\n".join(lines) + "\r\n")


def random_file(path, megabytes):
    with open(path, "wb") as out:
        for _ in range(megabytes):
            out.write(os.urandom(1 << 20))


class Server:
    def __init__(self, program, folder):
        self.process = subprocess.Popen([program, "--serve", folder, "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.base = None
        for line in self.process.stdout:
            match = re.search(r" at (http://127\.0\.0\.1:\d+/)", line)
            if match:
                self.base = match.group(1)
            if line.startswith("Stop with"):
                break
        if self.base is None:
            sys.exit("the server did not start")
        # The request log is read and dropped, so that the pipe never fills.
        self.drain = threading.Thread(target=lambda: [None for _ in self.process.stdout],
                                      daemon=True)
        self.drain.start()

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


def best_seconds(command, runs):
    best = None
    for _ in range(runs):
        began = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        took = time.perf_counter() - began
        best = took if best is None else min(best, took)
    return best


def curl_download(url):
    return ["curl", "-s", "-f", "-o", "/dev/null", url]


def counted_download(url):
    """Seconds to receive the whole reply to GET url, the bytes only counted."""
    parts = urllib.parse.urlsplit(url)
    connection = socket.create_connection((parts.hostname, parts.port))
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    began = time.perf_counter()
    connection.sendall(b"GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n\r\n"
                       % (parts.path.encode(), parts.hostname.encode(), parts.port))
    buffer = memoryview(bytearray(4 << 20))
    received = 0
    while True:
        count = connection.recv_into(buffer)
        if count == 0:
            break
        received += count
    took = time.perf_counter() - began
    connection.close()
    return took, received


def best_counted(url, runs, size):
    best = None
    for _ in range(runs):
        took, received = counted_download(url)
        if received < size:
            sys.exit("a download from %s was short: %d bytes" % (url, received))
        best = took if best is None else min(best, took)
    return best


def throughput(program, work, megabytes, runs):
    folder = os.path.join(work, "throughput")
    os.makedirs(folder)
    name = "Bench.[20260101].big.mp3"
    path = os.path.join(folder, name)
    random_file(path, megabytes)
    write_feed(folder, "Bench", [name])
    subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
    cat = best_seconds(["sh", "-c", 'cat "$1" > /dev/null', "sh", path], runs)

    server = Server(program, folder)
    url = server.base + urllib.parse.quote(name)
    ours = best_seconds(curl_download(url), runs)
    ours_counted = best_counted(url, runs, os.path.getsize(path))
    server.stop()

    python = subprocess.Popen([sys.executable, "-m", "http.server", "0", "--bind", "127.0.0.1",
                               "--directory", folder], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    port = None
    for line in python.stdout:
        match = re.search(r"port (\d+)", line)
        if match:
            port = match.group(1)
            break
    threading.Thread(target=lambda: [None for _ in python.stdout], daemon=True).start()
    python_url = "http://127.0.0.1:%s/%s" % (port, urllib.parse.quote(name))
    theirs = best_seconds(curl_download(python_url), runs)
    theirs_counted = best_counted(python_url, runs, os.path.getsize(path))
    python.terminate()
    python.wait()

    size = os.path.getsize(path) / 1e6
    print("1. Download of a %d MB episode over loopback (best of %d):" % (megabytes, runs))
    print("   cat > /dev/null                        %6.0f MB/s" % (size / cat))
    for client, ours_took, theirs_took in (("curl", ours, theirs),
                                          ("counting socket", ours_counted, theirs_counted)):
        print("   %-15s airtrove --serve         %6.0f MB/s: ratio to cat %.2f, "
              "to python3 -m http.server %.2f" % (client, size / ours_took, cat / ours_took,
                                                 theirs_took / ours_took))
        print("   %-15s python3 -m http.server   %6.0f MB/s" % (client, size / theirs_took))
    shutil.rmtree(folder)


def feed_rate(program, work, lame_source):
    folder = os.path.join(work, "feed")
    os.makedirs(folder)
    names = []
    for i in range(1000):
        name = "Bench.[%04d%02d%02d].show%d.mp3" % (2000 + i // 336, 1 + i // 28 % 12, 1 + i % 28, i)
        os.link(lame_source, os.path.join(folder, name))
        names.append(name)
    write_feed(folder, "Bench", names)
    server = Server(program, folder)
    url = server.base + "Bench.xml"
    subprocess.run(curl_download(url), check=True)  # the first request reads the durations
    count = 2000
    config = os.path.join(work, "curl.config")
    with open(config, "w") as out:
        for _ in range(count):
            out.write('url = "%s"\noutput = "/dev/null"\n' % url)
    one = best_seconds(["curl", "-s", "-f", "-K", config], 3)
    began = time.perf_counter()
    clients = [subprocess.Popen(["curl", "-s", "-f", "-K", config], stdout=subprocess.DEVNULL)
               for _ in range(4)]
    for client in clients:
        client.wait()
    four = time.perf_counter() - began
    size = len(subprocess.run(["curl", "-s", url], capture_output=True, check=True).stdout)
    server.stop()
    print("2. The feed of 1,000 episodes (%d bytes, durations included):" % size)
    print("   one client, kept alive:   %6.0f requests/s" % (count / one))
    print("   four clients at once:     %6.0f requests/s" % (4 * count / four))
    shutil.rmtree(folder)


def memory(program, work, megabytes):
    results = []
    for size in (10, megabytes):
        folder = os.path.join(work, "memory%d" % size)
        os.makedirs(folder)
        name = "Bench.[20260101].big.mp3"
        random_file(os.path.join(folder, name), size)
        write_feed(folder, "Bench", [name])
        server = Server(program, folder)
        url = server.base + urllib.parse.quote(name)
        status = "/proc/%d/status" % server.process.pid

        def field(key):
            with open(status) as lines:
                for line in lines:
                    if line.startswith(key):
                        return int(line.split()[1])
            return 0

        before = field("VmRSS:")
        clients = [subprocess.Popen(["curl", "-s", "-f", "--limit-rate", "20M", "-o", "/dev/null",
                                     url]) for _ in range(20)]
        peak = before
        while any(client.poll() is None for client in clients):
            peak = max(peak, field("VmRSS:"))
            time.sleep(0.02)
        failed = sum(1 for client in clients if client.returncode != 0)
        high = field("VmHWM:")
        server.stop()
        results.append((size, before, peak, high, failed))
        shutil.rmtree(folder)
    print("3. Resident memory of the server while 20 clients download at once (20 MB/s each):")
    for size, before, peak, high, failed in results:
        print("   %4d MB episode: %6.1f MiB before, %6.1f MiB at most while sampled, "
              "VmHWM %6.1f MiB%s" % (size, before / 1024, peak / 1024, high / 1024,
                                     "" if not failed else ", %d downloads FAILED" % failed))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "airtrove"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--only", choices=["throughput", "feed", "memory"],
                        help="run only this one of the three")
    options = parser.parse_args()
    for tool in ("curl", "ffmpeg", "lame"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is not installed (tools/install-deps.sh installs it)")
    work = tempfile.mkdtemp(prefix="airtrove-serve-bench.")
    try:
        # One real LAME episode of a minute, linked under 1,000 names for the feed.
        wav = os.path.join(work, "tone.wav")
        episode = os.path.join(work, "episode.mp3")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=60", "-ac", "2", "-ar", "44100", wav],
                       check=True)
        subprocess.run(["lame", "--quiet", "-h", "-V9", "-c", wav, episode], check=True)
        if options.only in (None, "throughput"):
            throughput(options.program, work, options.megabytes, options.runs)
        if options.only in (None, "feed"):
            feed_rate(options.program, work, episode)
        if options.only in (None, "memory"):
            memory(options.program, work, options.megabytes)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
