#!/usr/bin/env bash
# The real program indexing and serving a music folder of 100,000 tracks:
# 1,000 albums of 100 files each (one small MP3 per album, linked 100 times
# so the folder costs little disk), the time the index takes, each listing's
# time and size the first time (made) and the second (sent from memory), and
# the server's resident memory. Needs lame and curl (tools/setup.sh test).
#   bench/collection.sh [ALBUMS]
set -euo pipefail
cd "$(dirname "$0")/.."
albums=${1:-1000}
velloran=${VELLORAN_BIN:-build/velloran}
work=$(mktemp -d)
pid=
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# 0.2 s of silence as raw PCM, one tagged MP3 per album, linked 100 times.
head -c 17640 /dev/zero >"$work/silence.raw"
mkdir -p "$work/music" "$work/cache" "$work/one"
for a in $(seq "$albums"); do
    lame --quiet -r -s 44.1 --bitwidth 16 -m m --tt "Tune $a" --ta "Artist $((a % 200))" \
        --tl "Album $a" --ty $((1960 + a % 60)) "$work/silence.raw" "$work/one/$a.mp3" 2>/dev/null
    mkdir "$work/music/$a"
    for t in $(seq 100); do ln "$work/one/$a.mp3" "$work/music/$a/$t.mp3"; done
done

XDG_CACHE_HOME=$work/cache BROWSER=true "$velloran" --port 0 --music "$work/music" \
    >"$work/banner" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q playing "$work/banner" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's|.*\(http://127.0.0.1:[0-9]*\)/.*|\1|p' "$work/banner" | head -1)
start=$(date +%s.%N)
until curl -s "$base/api/status" | grep -q '"scanning":false'; do sleep 0.5; done
awk -v from="$start" -v to="$(date +%s.%N)" -v n=$((albums * 100)) \
    'BEGIN { printf "indexed %d tracks in %.1f s\n", n, to - from }'
printf '%-24s %10s %10s %12s\n' answer first second bytes
for target in albums tracks artists albums/$((albums / 2)) "search?q=t" "search?q=tune+5"; do
    first=$(curl -s -o /dev/null -w '%{time_total}' "$base/api/$target")
    second=$(curl -s -o /dev/null -w '%{time_total} %{size_download}' "$base/api/$target")
    awk -v t="/api/$target" -v a="$first" -v b="${second% *}" -v n="${second#* }" \
        'BEGIN { printf "%-24s %9.1fms %9.1fms %12s\n", t, a * 1000, b * 1000, n }'
done
grep -E 'VmRSS|VmHWM' "/proc/$pid/status"
