#!/usr/bin/python3
"""Opens a page in headless Chromium as a person would, with the page's own scripts off, and
plays one of its players for a few seconds, as pressing its play button does.

Usage: play_in_chromium.py PAGE_URL EPISODE_URL PROFILE_DIR
  Prints one JSON object: "title" (the page's), "headings" (the texts of its h2 and h3
  elements), "runs" (those of its elements of class "run"), "players" (the src of each <audio>, in page order), "played" (what the player of
  EPISODE_URL did: "currentTime" in seconds once it passed 2 s or 20 s went by, "error" the
  media error's code or null, "paused").
Exit status: 0 done, 1 failed (the reason is printed), 77 chromium is not installed.

Chromium is driven by the DevTools protocol over a pipe (--remote-debugging-pipe: JSON messages
ended by a zero byte on descriptors 3 and 4), so no port is opened. The player is started by
the protocol's own evaluation, which the page's settings do not govern.
"""

import fcntl
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import time

MISSING = 77


class Browser:
    def __init__(self, profile):
        commands_read, self.commands = os.pipe()
        self.replies, replies_write = os.pipe()

        def child():
            # Out of the way first, so that neither end is closed by putting the other in place.
            ends = [fcntl.fcntl(end, fcntl.F_DUPFD, 10) for end in (commands_read, replies_write)]
            os.dup2(ends[0], 3)
            os.dup2(ends[1], 4)

        self.process = subprocess.Popen(
            [shutil.which("chromium", path="/usr/bin:/bin"), "--headless", "--no-sandbox",
             "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync",
             "--autoplay-policy=no-user-gesture-required", "--mute-audio",
             "--blink-settings=scriptEnabled=false", "--user-data-dir=" + profile,
             "--remote-debugging-pipe", "about:blank"],
            preexec_fn=child, close_fds=False, start_new_session=True,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(commands_read)
        os.close(replies_write)
        self.buffer = b""
        self.last_id = 0
        self.events = []

    def read(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.replies], [], [], left)[0]:
                raise RuntimeError("Chromium did not answer in time")
            chunk = os.read(self.replies, 1 << 16)
            if not chunk:
                raise RuntimeError("Chromium ended: " + self.process.stderr.read().decode()[-2000:])
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=30):
        self.last_id += 1
        message = {"id": self.last_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            os.write(self.commands, json.dumps(message).encode() + b"\0")
        except BrokenPipeError:
            raise RuntimeError("Chromium ended: " + self.process.stderr.read().decode()[-2000:])
        deadline = time.monotonic() + timeout
        while True:
            reply = self.read(deadline)
            if reply.get("id") == self.last_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]
            self.events.append(reply)

    def wait_for(self, event, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for message in self.events:
                if message.get("method") == event:
                    self.events.remove(message)
                    return message
            self.events.append(self.read(deadline))

    def evaluate(self, session, expression, timeout=30):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session, timeout)
        if "exceptionDetails" in result:
            raise RuntimeError(json.dumps(result["exceptionDetails"]))
        return result["result"]["value"]

    def close(self):
        try:
            self.call("Browser.close", timeout=10)
            self.process.wait(timeout=10)
        except (RuntimeError, OSError, subprocess.TimeoutExpired):
            pass
        # Its helper processes too, whatever happened.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.commands)
        os.close(self.replies)


FACTS = """({
  title: document.title,
  headings: [...document.querySelectorAll('h2, h3')].map(h => h.textContent),
  runs: [...document.querySelectorAll('.run')].map(p => p.textContent),
  players: [...document.querySelectorAll('audio')].map(a => a.getAttribute('src')),
})"""

# With the page's scripts off its timers never fire: the player is watched from here.
PLAYER = "[...document.querySelectorAll('audio')].find(a => a.src === %s)"
PLAY = "(player => { if (!player) return false; player.play(); return true; })(%s)" % PLAYER
STATE = ("(player => ({currentTime: player.currentTime, paused: player.paused, "
         "error: player.error && player.error.code}))(%s)" % PLAYER)


def play(browser, session, episode):
    """What the player of episode did once it passed 2 s, had an error, or after 20 s."""
    if not browser.evaluate(session, PLAY % json.dumps(episode)):
        return None
    deadline = time.monotonic() + 20
    while True:
        state = browser.evaluate(session, STATE % json.dumps(episode))
        if state["currentTime"] > 2 or state["error"] or time.monotonic() > deadline:
            return state
        time.sleep(0.1)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    page, episode, profile = sys.argv[1:]
    if shutil.which("chromium", path="/usr/bin:/bin") is None:
        print("chromium is not installed")
        return MISSING
    browser = Browser(profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})
        session = browser.call("Target.attachToTarget",
                               {"targetId": target["targetId"], "flatten": True})["sessionId"]
        browser.call("Page.enable", session=session)
        browser.call("Page.navigate", {"url": page}, session)
        browser.wait_for("Page.loadEventFired")
        facts = browser.evaluate(session, FACTS)
        facts["played"] = play(browser, session, episode)
        print(json.dumps(facts))
        return 0
    except RuntimeError as failure:
        print(failure)
        return 1
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
