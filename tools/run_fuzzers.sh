#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time and fails when one finds a crash.
#   tools/run_fuzzers.sh BUILD_DIR SECONDS
# BUILD_DIR was configured with CC=clang CXX=clang++ -DAIRTROVE_FUZZ=ON and built; its targets lie
# in BUILD_DIR/fuzz/*_fuzzer. A target's seeds are the files of SOURCE/*/fuzz_corpus/<target>/;
# the run works on a copy, so the source tree is never changed. Crash inputs are kept in
# BUILD_DIR/fuzz/artifacts/.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
source=$(cd "$(dirname "$0")/.." && pwd)

shopt -s nullglob
fuzzers=("$build"/fuzz/*_fuzzer)
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "no fuzzers in $build/fuzz (configure with -DAIRTROVE_FUZZ=ON and build first)" >&2
  exit 1
fi

artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for fuzzer in "${fuzzers[@]}"; do
  name=$(basename "$fuzzer")
  corpus="$work/$name"
  mkdir -p "$corpus"
  for seeds in "$source"/*/fuzz_corpus/"$name"; do
    cp "$seeds"/* "$corpus"/ 2>/dev/null || true
  done
  echo "== $name: ${seconds}s, $(ls "$corpus" | wc -l) seeds"
  # -timeout: one input that runs longer than 10 s is a hang; -rss_limit_mb: a leak or a runaway
  # allocation is a failure too.
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 "$corpus" \
      >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    echo "== $name FAILED (inputs in $artifacts)" >&2
    failed=1
  else
    grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units)' "$work/$name.log" || true
    echo "== $name passed"
  fi
done
exit $failed
