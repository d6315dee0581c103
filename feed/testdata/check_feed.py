#!/usr/bin/python3
"""Reads a feed written by Airtrove with a real podcast client and checks what the client kept.

Usage: check_feed.py CLIENT FEED EXPECTED
  CLIENT    feedparser | gpodder | newsboat | xmllint
  FEED      path of the feed file
  EXPECTED  JSON: {"title": ..., "episodes": [{"name", "path", "type", "length", "published"},
            ...]} in feed order; "path" is the episode file's absolute path, "type" the media type
            of its enclosure, "published" the item's date in seconds since 1970 UTC.
Exit status: 0 the client read the feed as expected, 1 it did not (the faults are printed),
77 the client is not installed (the reason is printed).
"""

import calendar
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import urllib.parse

MISSING = 77
faults = []


def fault(text):
    faults.append(text)


def file_url(path):
    # Percent-encoding of every byte but the unreserved characters and "/", as a URL needs it.
    return "file://" + urllib.parse.quote(path.encode("utf-8"), safe="/-._~")


def check_feedparser(feed, expected):
    try:
        import feedparser
    except ImportError:
        print("python3-feedparser is not installed")
        return MISSING
    parsed = feedparser.parse(feed)
    if parsed.bozo:
        fault("bozo: %r" % (parsed.get("bozo_exception"),))
    if parsed.feed.get("title") != expected["title"]:
        fault("channel title %r" % (parsed.feed.get("title"),))
    entries = parsed.entries
    if len(entries) != len(expected["episodes"]):
        fault("%d entries, expected %d" % (len(entries), len(expected["episodes"])))
    for entry, episode in zip(entries, expected["episodes"]):
        name = episode["name"]
        if entry.get("title") != name:
            fault("entry title %r, expected %r" % (entry.get("title"), name))
        published = entry.get("published_parsed")
        if published is None or calendar.timegm(published) != episode["published"]:
            fault("%s: published %r" % (name, entry.get("published")))
        enclosures = entry.get("enclosures", [])
        if len(enclosures) != 1:
            fault("%s: %d enclosures" % (name, len(enclosures)))
            continue
        enclosure = enclosures[0]
        if enclosure.get("length") != str(episode["length"]):
            fault("%s: length %r" % (name, enclosure.get("length")))
        if enclosure.get("type") != episode["type"]:
            fault("%s: type %r" % (name, enclosure.get("type")))
        url = enclosure.get("href", "")
        # feedparser joins the guid as a link and so loses the empty host of "file:///".
        if entry.get("id") not in (url, url.replace("file:///", "file://", 1)):
            fault("%s: guid %r differs from the enclosure %r" % (name, entry.get("id"), url))
        parts = urllib.parse.urlsplit(url)
        path = urllib.parse.unquote(parts.path)
        if parts.scheme != "file" or parts.netloc or path != episode["path"]:
            fault("%s: url %r does not name %r" % (name, url, episode["path"]))
            continue
        try:
            with open(path, "rb") as opened:
                size = os.fstat(opened.fileno()).st_size
        except OSError as error:
            fault("%s: %s" % (name, error))
            continue
        if size != episode["length"]:
            fault("%s: the file holds %d bytes" % (name, size))
    return 0


def check_gpodder(feed, expected):
    gpo = shutil.which("gpo", path="/usr/bin:/bin")
    if gpo is None:
        print("gpodder (gpo) is not installed")
        return MISSING
    with tempfile.TemporaryDirectory() as home:
        # gPodder opens a file:// feed address without decoding it and refuses one holding a
        # space, so it subscribes through a link with a plain name; the enclosures still point
        # into the episodes' own folder.
        link = os.path.join(home, "feed.xml")
        os.symlink(os.path.abspath(feed), link)
        env = dict(os.environ, HOME=home, GPODDER_HOME=os.path.join(home, "gpodder"))
        run = subprocess.run([gpo, "subscribe", "file://" + link], env=env, cwd=home,
                             capture_output=True, text=True, timeout=120)
        if "Successfully added" not in run.stdout:
            fault("gpo subscribe failed: %s %s" % (run.stdout, run.stderr))
            return 0
        database = sqlite3.connect(os.path.join(home, "gpodder", "Database"))
        titles = [row[0] for row in database.execute("SELECT title FROM podcast")]
        if titles != [expected["title"]]:
            fault("podcasts %r" % (titles,))
        kept = {row[1]: row for row in database.execute(
            "SELECT title, url, file_size, published, mime_type FROM episode")}
        database.close()
    if len(kept) != len(expected["episodes"]):
        fault("gPodder kept %d episodes, expected %d" % (len(kept), len(expected["episodes"])))
    for episode in expected["episodes"]:
        url = file_url(episode["path"])
        row = kept.get(url)
        if row is None:
            fault("no episode with the address %s" % url)
            continue
        title, _, size, published, kind = row
        if title != episode["name"]:
            fault("%s: title %r" % (url, title))
        if kind != episode["type"]:
            fault("%s: type %r" % (url, kind))
        # gPodder stores an unknown (zero) length as -1.
        if size != episode["length"] and not (episode["length"] == 0 and size == -1):
            fault("%s: size %r" % (url, size))
        if published != episode["published"]:
            fault("%s: published %r" % (url, published))
    return 0


def check_newsboat(feed, expected):
    newsboat = shutil.which("newsboat", path="/usr/bin:/bin")
    if newsboat is None:
        print("newsboat is not installed")
        return MISSING
    with tempfile.TemporaryDirectory() as home:
        urls = os.path.join(home, "urls")
        config = os.path.join(home, "config")
        cache = os.path.join(home, "cache.db")
        with open(urls, "w", encoding="utf-8") as out:
            out.write(file_url(os.path.abspath(feed)) + "\n")
        open(config, "w").close()
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home)
        run = subprocess.run([newsboat, "-x", "reload", "-u", urls, "-c", cache, "-C", config],
                             env=env, cwd=home, capture_output=True, text=True, timeout=120)
        if run.returncode != 0:
            fault("newsboat exited %d: %s %s" % (run.returncode, run.stdout, run.stderr))
            return 0
        database = sqlite3.connect(cache)
        titles = [row[0] for row in database.execute("SELECT title FROM rss_feed")]
        items = {row[1]: row for row in database.execute(
            "SELECT title, guid, enclosure_url, enclosure_type, pubDate FROM rss_item")}
        database.close()
    if titles != [expected["title"]]:
        fault("newsboat feeds %r" % (titles,))
    if len(items) != len(expected["episodes"]):
        fault("newsboat stored %d items, expected %d" % (len(items), len(expected["episodes"])))
    for episode in expected["episodes"]:
        url = file_url(episode["path"])
        row = items.get(url)
        if row is None:
            fault("no item with the guid %s" % url)
            continue
        title, _, enclosure, kind, published = row
        if title != episode["name"] or enclosure != url or kind != episode["type"]:
            fault("%s: stored as %r" % (url, row))
        if published != episode["published"]:
            fault("%s: pubDate %r" % (url, published))
    return 0


def check_xmllint(feed, expected):
    xmllint = shutil.which("xmllint", path="/usr/bin:/bin")
    if xmllint is None:
        print("libxml2-utils (xmllint) is not installed")
        return MISSING
    run = subprocess.run([xmllint, "--noout", feed], capture_output=True, text=True, timeout=60)
    if run.returncode != 0 or run.stderr:
        fault("xmllint: %s" % run.stderr)
    return 0


CLIENTS = {"feedparser": check_feedparser, "gpodder": check_gpodder,
           "newsboat": check_newsboat, "xmllint": check_xmllint}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CLIENTS:
        print(__doc__)
        return 2
    with open(sys.argv[3], encoding="utf-8") as source:
        expected = json.load(source)
    status = CLIENTS[sys.argv[1]](sys.argv[2], expected)
    if status:
        return status
    for text in faults:
        print(text)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
