#!/usr/bin/python3
"""Times the whole job against the demonstration station: Airtrove versus the same work done by
curl and the four tool command lines from a shell script, alternating, several runs each.

    bench/whole_job.py [--runs 10] [--seconds 600] [--program build/airtrove]

Reports the median wall-time ratio (Airtrove / script) with its spread, and Airtrove's own CPU
time and peak memory (read from /proc while it runs, so the tools' share is not counted).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TITLE = "Bench"
MARKER = "Today's programme"
BEFORE = "Earlier programmes"

SCRIPT = r"""
set -e
cd "$1"
page=$(curl -s -H 'Pragma: no-cache' -H 'Cache-Control: no-cache' "$2")
region=${page#*"$3"}
ram=$(printf '%s' "$region" | grep -o '"http://[^"]*\.ram"' | head -n 1 | tr -d '"')
stream=$(curl -s "$ram" | grep -o 'rtsp://[^[:space:]]*' | tail -n 1)
stem="Bench.[20260101].showrm"
mplayer -slave -dumpfile "$stem.rm" -dumpstream "$stream" -bandwidth 100000 >/dev/null 2>&1
mplayer -slave -quiet "$stem.rm" -ao "pcm:fast:file=$stem.0.wav" -vc null -vo null >/dev/null 2>&1
mplayer -slave -quiet "$stem.0.wav" -ss 0 -ao "pcm:fast:file=$stem.wav" -vc null -vo null >/dev/null 2>&1
lame -h -V9 -c "$stem.wav" "$stem.mp3" >/dev/null 2>&1
rm -f "$stem.rm" "$stem.0.wav" "$stem.wav"
"""


def start_station(seconds):
    station = subprocess.Popen(
        ["/usr/bin/python3", os.path.join(ROOT, "tools/station/station.py"),
         "--seconds", str(seconds)],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = station.stdout.readline()
    if not line.startswith("station ready "):
        station.kill()
        sys.exit("the station did not start")
    return station, line.split()[2]


def run_airtrove(program, url, folder):
    """Returns wall seconds, own CPU seconds and own peak memory (KiB) of one run."""
    tick = os.sysconf("SC_CLK_TCK")
    began = time.monotonic()
    child = subprocess.Popen([program, url, MARKER, BEFORE, TITLE, folder],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cpu, peak = 0.0, 0
    while True:
        try:
            with open("/proc/%d/stat" % child.pid) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            cpu = (int(fields[11]) + int(fields[12])) / tick
            with open("/proc/%d/status" % child.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
            if fields[0] == "Z":
                break
        except (OSError, IndexError):
            break
        time.sleep(0.02)
    code = child.wait()
    wall = time.monotonic() - began
    if code != 0:
        sys.exit("airtrove failed with exit code %d" % code)
    return wall, cpu, peak


def run_script(url, folder):
    began = time.monotonic()
    subprocess.run(["bash", "-c", SCRIPT, "bench", folder, url, MARKER], check=True)
    return time.monotonic() - began


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=600, help="programme length")
    parser.add_argument("--program", default=os.path.join(ROOT, "build/airtrove"))
    args = parser.parse_args()

    station, url = start_station(args.seconds)
    ratios, own_cpu, peaks, walls, script_walls = [], [], [], [], []
    try:
        for run in range(args.runs):
            folders = [tempfile.mkdtemp(prefix="airtrove-bench.") for _ in range(2)]
            try:
                # Alternate which goes first, so that a warm cache favours neither.
                if run % 2 == 0:
                    wall, cpu, peak = run_airtrove(args.program, url, folders[0])
                    script = run_script(url, folders[1])
                else:
                    script = run_script(url, folders[1])
                    wall, cpu, peak = run_airtrove(args.program, url, folders[0])
            finally:
                for folder in folders:
                    shutil.rmtree(folder, ignore_errors=True)
            ratios.append(wall / script)
            walls.append(wall)
            script_walls.append(script)
            own_cpu.append(cpu)
            peaks.append(peak)
            print("run %2d: airtrove %.2f s (own CPU %.2f s, peak %d KiB), script %.2f s, ratio %.3f"
                  % (run + 1, wall, cpu, peak, script, wall / script), flush=True)
    finally:
        station.send_signal(signal.SIGTERM)
        station.wait()

    quartiles = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
    print()
    print("programme: %d s, runs: %d" % (args.seconds, args.runs))
    print("median wall time: airtrove %.2f s, script %.2f s"
          % (statistics.median(walls), statistics.median(script_walls)))
    print("median ratio %.3f (interquartile %.3f to %.3f, range %.3f to %.3f)"
          % (statistics.median(ratios), quartiles[0], quartiles[2], min(ratios), max(ratios)))
    print("airtrove's own CPU time: median %.2f s; peak memory: max %d KiB"
          % (statistics.median(own_cpu), max(peaks)))


if __name__ == "__main__":
    main()
