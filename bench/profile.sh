#!/usr/bin/env bash
# Profiles zoknit and the floor on one benchmark site with perf (cpu-clock samples, so it works
# where hardware counters are not available) and prints where zoknit's time goes beside the
# floor's: milliseconds per symbol, user and kernel, sorted by what zoknit spends beyond the floor.
# Usage: bench/profile.sh SITE [RUNS]   (after bench/run.sh has written the sites)
# Environment: ZOKNIT, BENCH_ROOT, BENCH_TOOLS as for run.sh; PERF_FREQ (default 5000).
set -euo pipefail
cd "$(dirname "$0")/.."
site=$1 runs=${2:-3}
zoknit=$(realpath "${ZOKNIT:-build/zoknit}")
root=$(realpath "${BENCH_ROOT:-build/bench}")
floor=$(realpath "${BENCH_TOOLS:-build/bench-tools}")/bench_floor
freq=${PERF_FREQ:-5000}
out=$root/out/$site/profile
mkdir -p "$out/z" "$out/f"
cd "$root/sites/$site"
ulimit -n "$(ulimit -Hn)"
run_z() { rm -f "$out"/z/*; "$@" "$zoknit" './*.htm' "-o$out/z" >/dev/null; }
run_f() { rm -f "$out"/f/*; "$@" "$floor" "$root/manifest/$site.txt" "$out/f"; }
run_z; run_f  # warm the page cache
for i in $(seq "$runs"); do
  run_z perf record -q -e cpu-clock -F "$freq" -o "$out/z$i.data"
  run_f perf record -q -e cpu-clock -F "$freq" -o "$out/f$i.data"
done
report() { perf report -i "$1" --no-children --sort dso,sym --stdio -q 2>/dev/null; }
for i in $(seq "$runs"); do report "$out/z$i.data" >"$out/z$i.txt"; report "$out/f$i.data" >"$out/f$i.txt"; done
for i in $(seq "$runs"); do
  perf report -i "$out/z$i.data" --stdio 2>/dev/null | sed -n 's/^# Event count (approx.): //p' >"$out/z$i.total"
  perf report -i "$out/f$i.data" --stdio 2>/dev/null | sed -n 's/^# Event count (approx.): //p' >"$out/f$i.total"
done
python3 - "$out" "$runs" <<'PY'
import sys, statistics, re
out, runs = sys.argv[1], int(sys.argv[2])
def load(prefix):
    per = []
    for i in range(1, runs + 1):
        total = float(open(f"{out}/{prefix}{i}.total").read().split()[0]) / 1e6  # ms
        d = {}
        for line in open(f"{out}/{prefix}{i}.txt"):
            m = re.match(r"\s*([\d.]+)%\s+(\S+)\s+\[(.)\]\s+(.*\S)", line)
            if m:
                key = ("kernel" if m.group(3) == "k" else "user", m.group(4)[:64])
                d[key] = d.get(key, 0) + float(m.group(1)) * total / 100
        per.append((total, d))
    totals = [t for t, _ in per]
    keys = set(k for _, d in per for k in d)
    med = {k: statistics.median(d.get(k, 0) for _, d in per) for k in keys}
    return statistics.median(totals), med
zt, z = load("z"); ft, f = load("f")
print(f"samples (ms, median of {runs}): zoknit {zt:.1f}, floor {ft:.1f}, difference {zt - ft:.1f}")
for side in ("user", "kernel"):
    zs = sum(v for k, v in z.items() if k[0] == side); fs = sum(v for k, v in f.items() if k[0] == side)
    print(f"  {side:6s}: zoknit {zs:8.1f}  floor {fs:8.1f}  difference {zs - fs:8.1f}")
print(f"\n{'zoknit':>8} {'floor':>8} {'diff':>8}  symbol (ms; user space includes the system-call stubs)")
keys = sorted(set(z) | set(f), key=lambda k: -(z.get(k, 0) - f.get(k, 0)))
for k in keys[:30]:
    print(f"{z.get(k, 0):8.1f} {f.get(k, 0):8.1f} {z.get(k, 0) - f.get(k, 0):8.1f}  [{k[0][0]}] {k[1]}")
PY
