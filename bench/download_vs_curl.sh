#!/usr/bin/env bash
# Times downloading a local 200 KB page COUNT times with the program's DownloadUrl (through
# discovery_bench --download) against curl fetching the same page COUNT times in one run, from
# the same local server, and prints the ratio (program / curl; 1.00 means no added time).
#   bench/download_vs_curl.sh [BUILD_DIR] [COUNT]
# BUILD_DIR (default: build) is configured with -DAIRTROVE_BENCH=ON and built; COUNT defaults to 200.
set -euo pipefail

build=${1:-build}
count=${2:-200}
bench="$build/bench/discovery_bench"
if [ ! -x "$bench" ]; then
  echo "$bench is missing: configure $build with -DAIRTROVE_BENCH=ON and build it" >&2
  exit 1
fi

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A page of 200 KB of text lines, like a large programme page.
head -c 153600 /dev/urandom | base64 -w 100 | head -c 204800 >"$work/page.html"

python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the local server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/page.html"

urls=()
for _ in $(seq "$count"); do urls+=("$url"); done

# Wall-clock seconds of the best of three runs of a command.
best_of_three() {
  local best=
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    local took=$(( end - start ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

"$bench" --download "$url" 1 >/dev/null 2>&1  # warm-up, and a check that the download works
program=$(best_of_three "$bench" --download "$url" "$count")
curl_time=$(best_of_three curl -s -A "Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)" \
  -H "Pragma: no-cache" -H "Cache-Control: no-cache" "${urls[@]}")

echo "downloads of a 200 KB local page: $count"
echo "DownloadUrl: ${program} s"
echo "curl:        ${curl_time} s"
awk -v a="$program" -v b="$curl_time" 'BEGIN { printf "ratio:       %.2f\n", a / b }'
