#!/usr/bin/python3
"""Fetches the first episode of a served feed as a newsboat user does: newsboat reads the feed,
its first item's enclosure goes into podboat's queue, and podboat downloads it.

Usage: fetch_with_podboat.py FEED_URL WORK_DIR
  Prints the enclosure's address and the downloaded file's path, one per line.
Exit status: 0 downloaded, 1 not (the reason is printed), 77 newsboat or podboat is not
installed.

podboat has no batch mode: it runs in a pseudo-terminal with automatic download on, and is told
to quit (key q) once the file has its full length (the Content-Length of a HEAD request).
"""

import os
import pty
import select
import shutil
import sqlite3
import subprocess
import sys
import time
import urllib.request

MISSING = 77


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    feed_url, work = sys.argv[1], sys.argv[2]
    newsboat = shutil.which("newsboat", path="/usr/bin:/bin")
    podboat = shutil.which("podboat", path="/usr/bin:/bin")
    if newsboat is None or podboat is None:
        print("newsboat (with podboat) is not installed")
        return MISSING
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=work, XDG_DATA_HOME=work, TERM="xterm")
    downloads = os.path.join(work, "downloads")
    os.makedirs(downloads, exist_ok=True)
    urls, config, cache, queue = (os.path.join(work, name)
                                  for name in ("urls", "config", "cache.db", "queue"))
    with open(urls, "w", encoding="utf-8") as out:
        out.write(feed_url + "\n")
    with open(config, "w", encoding="utf-8") as out:
        out.write('download-path "%s"\n' % downloads)
    run = subprocess.run([newsboat, "-x", "reload", "-u", urls, "-c", cache, "-C", config],
                         env=env, cwd=work, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        print("newsboat exited %d: %s %s" % (run.returncode, run.stdout, run.stderr))
        return 1
    database = sqlite3.connect(cache)
    rows = list(database.execute(
        "SELECT enclosure_url, enclosure_type FROM rss_item ORDER BY pubDate LIMIT 1"))
    database.close()
    if not rows or not rows[0][0].startswith("http://"):
        print("newsboat kept no http enclosure: %r" % (rows,))
        return 1
    url, kind = rows[0]
    if kind != "audio/mpeg":
        print("enclosure type %r" % kind)
        return 1
    target = os.path.join(downloads, "episode.mp3")
    with open(queue, "w", encoding="utf-8") as out:
        out.write('%s "%s"\n' % (url, target))
    with urllib.request.urlopen(urllib.request.Request(url, method="HEAD"), timeout=30) as head:
        length = int(head.headers["Content-Length"])

    pid, terminal = pty.fork()
    if pid == 0:
        os.execve(podboat, [podboat, "-a", "-C", config, "-q", queue], env)
    screen = b""

    def read_screen(seconds):
        nonlocal screen
        ready, _, _ = select.select([terminal], [], [], seconds)
        if ready:
            try:
                screen += os.read(terminal, 65536)
            except OSError:
                return False
        return True

    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        read_screen(0.1)
        if os.path.exists(target) and os.path.getsize(target) == length:
            break
    time.sleep(0.5)  # podboat notes the download as finished
    os.write(terminal, b"q")
    deadline = time.monotonic() + 20
    status = None
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if not read_screen(0.1):
            time.sleep(0.1)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        print("podboat did not quit")
        return 1
    os.close(terminal)
    with open(queue, encoding="utf-8") as lines:
        kept = lines.read()
    if status != 0 or not os.path.exists(target) or "downloaded" not in kept:
        print("podboat ended with %r, queue %r, screen %r" % (status, kept, screen[-400:]))
        return 1
    print(url)
    print(target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
