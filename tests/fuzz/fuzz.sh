#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan into build-fuzz/ and runs each
# for a bounded time, all at once, seeded from tests/fuzz/corpus/<target>/. Inputs found on
# the way are kept in build-fuzz/corpus/<target>/; a crash, a broken invariant, a leak, a
# timeout or a memory blow-up fails the run and leaves the input in build-fuzz/artifacts/.
# Usage: tests/fuzz/fuzz.sh [seconds per target]   (default $FUZZ_SECONDS, else 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD:-$root/build-fuzz}
targets=(reader cmdline pattern run check)

"$root/scripts/ensure-deps.sh" fuzz

cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=None >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

max_len() {
  case $1 in
    cmdline) echo 9000 ;;
    pattern) echo 600 ;;
    *) echo 4096 ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  dict=()
  [ -f "$here/$t.dict" ] && dict=(-dict="$here/$t.dict")
  # The fuzzer writes new inputs into the first folder only; the seeds stay as they are.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$(max_len "$t")" "${dict[@]}" -artifact_prefix="$build/artifacts/$t/" \
      -print_final_stats=1 "$build/corpus/$t" "$here/corpus/$t" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$t.log" | grep -o '[0-9]*$' || true)
    echo "fuzz_$t: no finding in ${seconds}s (${runs:-?} runs)"
  else
    failed=1
    echo "fuzz_$t: FINDING, see $build/fuzz_$t.log and $build/artifacts/$t/" >&2
    tail -n 40 "$build/fuzz_$t.log" >&2
  fi
done
exit $failed
