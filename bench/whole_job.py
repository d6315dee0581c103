#!/usr/bin/python3
"""Times the whole job against the demonstration station: Airtrove versus the same work done by
curl and the tools' command lines from a shell script, alternating, several runs each.

    bench/whole_job.py [--runs 10] [--seconds 600] [--source ram|mp3|hls|ogg|opus] [--rate BYTES]
                       [--disk] [--phases] [--program build/airtrove]

--source chooses what the station's page links (see tools/station/README.md) and so the script:
  ram   curl the page and the .ram file, mplayer -dumpstream, decode, decode from the start, lame
  hls   curl the page, ffmpeg -c copy of the playlist to a transport stream, ffmpeg -c:a copy of
        that into the .m4a episode; and, as a third contestant, ffmpeg -i URL -c copy X.m4a alone
  mp3   curl the page, curl -o of the file; and, as a third contestant, curl -o alone
  ogg, opus  curl the page, curl -o of the file, mplayer decoding it into lame through a pipe
        (at the VBR level Airtrove chooses for the file's bit rate)
--rate paces the station's file bodies (MP3 file, HLS segments) at that many bytes a second.
The script runs the tools at the niceness Airtrove gives its tools (5); its curl runs, like
Airtrove's own downloads, at the niceness of this script.
--disk samples the total size of each run's folder every 50 ms and reports its peak against the
largest size each file reached (capture, WAV, MP3), and how many WAV files held data at once.
--phases runs each contestant under strace and splits its wall time into the time in each tool
(mplayer, lame, ffmpeg) and the time outside the tools; Airtrove's own downloads (an HLS
programme, an audio file) are outside its tools. strace makes starting a process dearer, which
the script, starting more of them, pays more for.

Reports the median wall-time ratio (Airtrove / script) with its spread; the CPU time of each
contestant with that of the processes it waited for (its tools), which other work on the machine
changes far less than the wall time; and Airtrove's own CPU time and peak memory (read from /proc
while it runs, so the tools' share is not counted).
"""

import argparse
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TITLE = "Bench"
MARKER = "Today's programme"
BEFORE = "Earlier programmes"

# Airtrove runs its tools at this niceness (an absolute value, whatever its own); the script runs
# the same tools at the same one, so that other work on the machine slows both alike.
TOOL_NICE = 5

# The script's arguments: $1 folder, $2 page address, $3 marker; $NICE is what `nice -n` adds to
# reach TOOL_NICE. It finds the link between the markers as Airtrove does (the first absolute link
# of the source's kind after the marker), and runs each tool with `tool`.
PAGE = r"""
set -e
cd "$1"
page=$(curl -s -H 'Pragma: no-cache' -H 'Cache-Control: no-cache' "$2")
region=${page#*"$3"}
link() { printf '%s' "$region" | grep -o "\"http://[^\"]*\\.$1\"" | head -n 1 | tr -d '"'; }
tool() { nice -n "$NICE" "$@" >/dev/null 2>&1; }
"""

SCRIPTS = {
    "ram": PAGE + r"""
stream=$(curl -s "$(link ram)" | grep -o 'rtsp://[^[:space:]]*' | tail -n 1)
stem="Bench.[20260101].showrm"
tool mplayer -slave -dumpfile "$stem.rm" -dumpstream "$stream" -bandwidth 100000
tool mplayer -slave -quiet "$stem.rm" -ao "pcm:fast:file=$stem.0.wav" -vc null -vo null
tool mplayer -slave -quiet "$stem.0.wav" -ss 0 -ao "pcm:fast:file=$stem.wav" -vc null -vo null
tool lame -h -V9 -c --nohist "$stem.wav" "$stem.mp3"
rm -f "$stem.rm" "$stem.0.wav" "$stem.wav"
""",
    "hls": PAGE + r"""
stem="Bench.[20260101].showm3u8"
tool ffmpeg -nostdin -i "$(link m3u8)" -c copy -f mpegts "$stem.ts"
tool ffmpeg -nostdin -i "$stem.ts" -map 0:a:0 -c:a copy -movflags +faststart -f mp4 "$stem.m4a"
rm -f "$stem.ts"
""",
    "mp3": PAGE + r"""
curl -s -o "Bench.[20260101].showmp3.mp3" "$(link mp3)"
""",
}
# Ogg Vorbis and Opus: the file, then MPlayer decoding it into LAME through a pipe ($VBR: the level
# Airtrove chooses).
for _kind in ("ogg", "opus"):
    SCRIPTS[_kind] = PAGE + r"""
stem="Bench.[20260101].show%(kind)s"
curl -s -o "$stem.%(kind)s" "$(link %(kind)s)"
nice -n "$NICE" mplayer -slave -nolirc -msglevel all=2 "$stem.%(kind)s" \
  -ao pcm:fast:file=/dev/stdout -vc null -vo null 2>/dev/null |
  nice -n "$NICE" lame -h -V"$VBR" -c --nohist - "$stem.mp3" 2>/dev/null
rm -f "$stem.%(kind)s"
""" % {"kind": _kind}

# LAME's VBR level for a station's bit rate, as Airtrove chooses it: (from kbit/s, level).
VBR_LEVELS = ((192, 0), (160, 1), (128, 2), (96, 4), (64, 5), (48, 6))


def vbr_level(url):
    """The VBR level Airtrove chooses for the file at url: from its size and its duration."""
    with urllib.request.urlopen(url) as answer:
        body = answer.read()
    with tempfile.NamedTemporaryFile() as file:
        file.write(body)
        file.flush()
        seconds = float(subprocess.run(
            ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
             file.name], capture_output=True, text=True, check=True).stdout)
    kbps = len(body) * 8 / seconds / 1000
    return next((level for rate, level in VBR_LEVELS if kbps >= rate), 7)


def start_station(seconds, source, rate):
    command = ["/usr/bin/python3", os.path.join(ROOT, "tools/station/station.py"),
               "--seconds", str(seconds), "--source", source]
    if rate:
        command += ["--rate", str(rate)]
    station = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    line = station.stdout.readline()
    if not line.startswith("station ready "):
        station.kill()
        sys.exit("the station did not start")
    return station, line.split()[2]


def media_link(url, extension):
    """The first absolute link to a file of that extension between the page's markers."""
    with urllib.request.urlopen(url) as answer:
        page = answer.read().decode("utf-8", "replace")
    region = page.split(MARKER, 1)[1].split(BEFORE, 1)[0]
    found = re.search(r'"(http://[^"]*\.%s)"' % re.escape(extension), region)
    if not found:
        sys.exit("the page links no .%s file" % extension)
    return found.group(1)


class DiskSampler:
    """Samples the total size of the files in a folder every `interval` seconds on a thread:
    the peak total, the largest size each file reached (a name and its ".part" count as one),
    the sizes at the peak, and the most WAV files that held data at one time."""

    def __init__(self, folder, interval=0.05):
        self.folder, self.interval = folder, interval
        self.peak, self.peak_files, self.largest, self.most_wavs = 0, {}, {}, 0
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.sample()  # what the run left

    def _run(self):
        while True:
            self.sample()
            if self._stop.wait(self.interval):
                return

    def sample(self):
        sizes = {}
        for root, _, names in os.walk(self.folder):
            for name in names:
                try:
                    sizes[name] = os.stat(os.path.join(root, name)).st_size
                except OSError:
                    pass  # deleted or renamed since the listing
        self.samples += 1
        total = sum(sizes.values())
        if total > self.peak:
            self.peak, self.peak_files = total, sizes
        for name, size in sizes.items():
            key = name[:-len(".part")] if name.endswith(".part") else name
            self.largest[key] = max(self.largest.get(key, 0), size)
        wavs = sum(1 for name, size in sizes.items() if ".wav" in name.lower() and size > 0)
        self.most_wavs = max(self.most_wavs, wavs)


def kind_of(name):
    """What a file of a run is: "capture", "wav", "episode", or "other" (the feed, the lock)."""
    lower = name.lower()
    for suffix, kind in ((".wav", "wav"), (".mp3", "episode"), (".m4a", "episode"),
                         (".ts", "capture"), (".rm", "capture"), (".ogg", "capture"),
                         (".opus", "capture")):
        if lower.endswith(suffix) or lower.endswith(suffix + ".part"):
            return kind
    return "other"


def run_airtrove(command):
    """Returns wall seconds, CPU seconds with the tools' (as reap), own CPU seconds and own peak
    memory (KiB) of one run."""
    tick = os.sysconf("SC_CLK_TCK")
    began = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Readable once the child has exited, so the wall time is not rounded up to a sampling step.
    exited = select.poll()
    pidfd = os.pidfd_open(child.pid)
    exited.register(pidfd, select.POLLIN)
    cpu, peak = 0.0, 0
    try:
        while True:
            gone = bool(exited.poll(20))
            try:
                with open("/proc/%d/stat" % child.pid) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                cpu = (int(fields[11]) + int(fields[12])) / tick
                with open("/proc/%d/status" % child.pid) as status:
                    for line in status:
                        if line.startswith("VmHWM:"):
                            peak = max(peak, int(line.split()[1]))
            except (OSError, IndexError):
                pass
            if gone:
                break
    finally:
        os.close(pidfd)
    wall, total = reap(child, began)
    return wall, total, cpu, peak


def reap(child, began):
    """Waits for the child; returns its wall seconds and the CPU seconds of it and of the
    processes it waited for (its tools), which other work on the machine hardly changes."""
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - began
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed with exit code %d" % (child.args[0], child.returncode))
    return wall, usage.ru_utime + usage.ru_stime


def run_command(command, folder, output=None, environment=None):
    """Returns the wall and CPU seconds of one run (as reap); its tools get no input, as
    Airtrove's get none. Standard output goes to output (None: this script's); environment adds to
    the script's."""
    environment = dict(os.environ, NICE=str(TOOL_NICE - os.nice(0)), **(environment or {}))
    began = time.monotonic()
    child = subprocess.Popen(command, cwd=folder, stdin=subprocess.DEVNULL, stdout=output,
                             env=environment)
    return reap(child, began)


TOOLS = ("mplayer", "lame", "ffmpeg")


def traced(command, trace):
    """The command under strace, which notes the time of every program start and process end."""
    return ["strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=execve", "-o", trace] + command


def tool_seconds(trace):
    """The wall seconds that each tool of a traced run took, by program name, from the start of a
    tool's program to the end of its process (the tools run one after the other)."""
    started, seconds = {}, {program: 0.0 for program in TOOLS}
    with open(trace) as lines:
        for line in lines:
            pid, stamp, event = line.split(None, 2)
            if event.startswith("execve("):
                # A process's last program is the one that ran (after a PATH search, after nice).
                started[pid] = (float(stamp), os.path.basename(event.split('"', 2)[1]))
            elif event.startswith("+++ exited") and pid in started:
                began, program = started.pop(pid)
                if program in TOOLS:
                    seconds[program] += float(stamp) - began
    return seconds


def run_traced(command, folder, output=None, environment=None):
    """Runs the command under strace; returns its wall and CPU seconds (as run_command) and the
    wall seconds of each tool (as tool_seconds)."""
    handle, trace = tempfile.mkstemp(prefix="airtrove-bench.", suffix=".trace")
    os.close(handle)
    try:
        wall, cpu = run_command(traced(command, trace), folder, output, environment)
        return wall, cpu, tool_seconds(trace)
    finally:
        os.unlink(trace)


def phases_text(in_tools, outside, run=None):
    """", lame 4.01 s, outside the tools 0.091 s": the tools that ran and the rest, of one run or
    (run None) their medians."""
    pick = statistics.median if run is None else lambda values: values[run]
    text = "".join(", %s %.2f s" % (program, pick(seconds))
                   for program, seconds in in_tools.items() if pick(seconds) > 0)
    return text + ", outside the tools %.3f s" % pick(outside)


def summary(name, values):
    quartiles = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return ("median %s %.3f (interquartile %.3f to %.3f, range %.3f to %.3f)"
            % (name, statistics.median(values), quartiles[0], quartiles[2], min(values),
               max(values)))


def disk_line(sampler):
    largest = {}
    for name, size in sampler.largest.items():
        kind = kind_of(name)
        largest[kind] = largest.get(kind, 0) + size
    at_peak = {}
    for name, size in sampler.peak_files.items():
        kind = kind_of(name)
        at_peak[kind] = at_peak.get(kind, 0) + size
    parts = lambda sizes: ", ".join("%s %.1f MB" % (kind, sizes[kind] / 1e6)
                                    for kind in ("capture", "wav", "episode", "other")
                                    if kind in sizes)
    whole = sum(largest.values())
    episode = largest.get("episode", 0)
    return ("peak %.1f MB (%s) against the largest sizes %.1f MB (%s): %.3f, %.2f times the"
            " episode; at most %d WAV file%s with data at once, %d samples"
            % (sampler.peak / 1e6, parts(at_peak), whole / 1e6, parts(largest),
               sampler.peak / whole if whole else 0, sampler.peak / episode if episode else 0,
               sampler.most_wavs, "" if sampler.most_wavs == 1 else "s", sampler.samples))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=600, help="programme length")
    parser.add_argument("--source", choices=sorted(SCRIPTS), default="ram")
    parser.add_argument("--rate", type=int, default=0, help="bytes a second of file bodies")
    parser.add_argument("--disk", action="store_true", help="sample each folder's size")
    parser.add_argument("--phases", action="store_true",
                        help="run both under strace: the time in the tools and outside them")
    parser.add_argument("--program", default=os.path.join(ROOT, "build/airtrove"))
    args = parser.parse_args()

    station, url = start_station(args.seconds, args.source, args.rate)
    script = SCRIPTS[args.source]
    own = {"cpu": [], "peak": []}

    # Each contestant: a name and what one run of it in a folder does, returning its wall and CPU
    # seconds and, with --phases, the seconds of its tools.
    def airtrove(folder):
        command = [args.program, url, MARKER, BEFORE, TITLE, folder]
        if args.phases:
            return run_traced(command, folder, subprocess.DEVNULL)
        wall, total, cpu, peak = run_airtrove(command)
        own["cpu"].append(cpu)
        own["peak"].append(peak)
        return wall, total, None

    environment = {}
    if args.source in ("ogg", "opus"):
        environment["VBR"] = str(vbr_level(media_link(url, args.source)))

    def command(words):
        if args.phases:
            return lambda folder: run_traced(words(folder), folder, environment=environment)
        return lambda folder: run_command(words(folder), folder, environment=environment) + (None,)

    contestants = [("airtrove", airtrove),
                   ("script", command(lambda folder: ["bash", "-c", script, "bench", folder, url,
                                                      MARKER]))]
    if args.source == "mp3":
        file_url = media_link(url, "mp3")
        contestants.append(("curl -o", command(lambda folder: ["curl", "-s", "-o", "Bench.mp3",
                                                               file_url])))
    if args.source == "hls":
        playlist_url = media_link(url, "m3u8")
        contestants.append(("ffmpeg -c copy", command(
            lambda folder: ["ffmpeg", "-nostdin", "-loglevel", "error", "-i", playlist_url,
                            "-c", "copy", "Bench.m4a"])))

    walls = {name: [] for name, _ in contestants}
    cpus = {name: [] for name, _ in contestants}
    outside = {name: [] for name, _ in contestants}
    in_tools = {name: {program: [] for program in TOOLS} for name, _ in contestants}
    samplers = {name: [] for name, _ in contestants}
    try:
        for run in range(args.runs):
            # Rotate which goes first, so that a warm cache favours none.
            shift = run % len(contestants)
            for name, contestant in contestants[shift:] + contestants[:shift]:
                folder = tempfile.mkdtemp(prefix="airtrove-bench.")
                try:
                    if args.disk:
                        with DiskSampler(folder) as sampler:
                            wall, cpu, tools = contestant(folder)
                        samplers[name].append(sampler)
                    else:
                        wall, cpu, tools = contestant(folder)
                finally:
                    shutil.rmtree(folder, ignore_errors=True)
                walls[name].append(wall)
                cpus[name].append(cpu)
                if tools is not None:
                    outside[name].append(wall - sum(tools.values()))
                    for program, seconds in tools.items():
                        in_tools[name][program].append(seconds)
            line = "run %2d (load %.1f): airtrove %.2f s (CPU %.2f s" % (
                run + 1, os.getloadavg()[0], walls["airtrove"][-1], cpus["airtrove"][-1])
            if own["cpu"]:
                line += ", own %.2f s, peak %d KiB" % (own["cpu"][-1], own["peak"][-1])
            if args.phases:
                line += phases_text(in_tools["airtrove"], outside["airtrove"], -1)
            line += ")"
            for name, _ in contestants[1:]:
                line += ", %s %.2f s (CPU %.2f s%s), ratio %.3f" % (
                    name, walls[name][-1], cpus[name][-1],
                    phases_text(in_tools[name], outside[name], -1) if args.phases else "",
                    walls["airtrove"][-1] / walls[name][-1])
            print(line, flush=True)
            if args.disk:
                for name, _ in contestants:
                    print("        %s disk: %s" % (name, disk_line(samplers[name][-1])),
                          flush=True)
    finally:
        station.send_signal(signal.SIGTERM)
        station.wait()

    print()
    print("source: %s, programme: %d s, runs: %d%s%s"
          % (args.source, args.seconds, args.runs,
             ", file bodies at %d bytes/s" % args.rate if args.rate else "",
             ", under strace" if args.phases else ""))
    print("median wall time: " + ", ".join("%s %.2f s" % (name, statistics.median(walls[name]))
                                           for name, _ in contestants))
    print("median CPU time with the tools': " + ", ".join(
        "%s %.2f s" % (name, statistics.median(cpus[name])) for name, _ in contestants))
    if args.phases:
        for name, _ in contestants:
            print("median times of %s: %s" % (name, phases_text(in_tools[name], outside[name])[2:]))
    for name, _ in contestants[1:]:
        ratios = [a / b for a, b in zip(walls["airtrove"], walls[name])]
        print("against %s: %s" % (name, summary("ratio", ratios)))
        ratios = [a / b for a, b in zip(cpus["airtrove"], cpus[name]) if b > 0]
        if ratios:
            print("against %s, CPU time: %s" % (name, summary("ratio", ratios)))
        if args.phases:
            extra = [a - b for a, b in zip(outside["airtrove"], outside[name])]
            print("against %s, time outside the tools: median difference %+.3f s (%+.2f %% of "
                  "its median wall time; range %+.3f to %+.3f s)"
                  % (name, statistics.median(extra),
                     100 * statistics.median(extra) / statistics.median(walls[name]),
                     min(extra), max(extra)))
    if own["cpu"]:
        print("airtrove's own CPU time: median %.2f s; peak memory: max %d KiB"
              % (statistics.median(own["cpu"]), max(own["peak"])))
    if args.disk:
        for name, _ in contestants:
            worst = max(samplers[name], key=lambda sampler: sampler.peak)
            print("%s disk, highest peak: %s" % (name, disk_line(worst)))

if __name__ == "__main__":
    main()
