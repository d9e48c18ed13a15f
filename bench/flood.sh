#!/usr/bin/env bash
# The flood benchmark: the page's fetch time (ms: median, 90th percentile and
# longest of the fetches, one every quarter second, and how many took over
# 1 s) while one local process floods the server, for velloran and, beside
# it, nginx (one worker, sendfile on, 4,096 connections). Floods
# (bench/flood.cpp): 10,000 silent connections, 600 clients that ask for a
# 50 MB track and never read, 600 that read 8 KiB of it every 10 s, 600
# that read it at 32 KiB/s, keeping up with it as a player would; each
# client reconnects as soon as it is dropped. As root the floods run as the
# user nobody, as another local user's would. A benchmark, not a test: the
# figures are reported, never judged.
#
#   bench/flood.sh                 # FLOOD_SECONDS (default 20) per flood
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FLOOD_SECONDS:-20}
tools/setup.sh bench >/dev/null

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORAN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target velloran flood >/dev/null
velloran=$PWD/build-bench/velloran
flood=$PWD/build-bench/bench/flood

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-flood-XXXXXX")
chmod 755 "$work"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

flood_user=()
[[ $(id -u) == 0 ]] && flood_user=(nobody)

www=$work/www
mkdir -p "$www/library"
chmod -R 755 "$www"
head -c $((50 << 20)) /dev/urandom >"$www/library/track-50.mp3"
chmod 644 "$www/library/track-50.mp3"
(cd "$work" && BROWSER=true MP3_LIBRARY_DIR="$www/library" \
    exec "$velloran" --port 0 --no-music >"$work/banner" 2>&1) &
pids+=($!)
for _ in $(seq 100); do grep -q playing "$work/banner" 2>/dev/null && break; sleep 0.1; done
velloran_port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/banner")
[[ -n "$velloran_port" ]] || { echo "flood: velloran did not start" >&2; exit 1; }
curl -s -o "$www/index.html" "http://127.0.0.1:$velloran_port/"

nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<EOF
worker_processes 1;
worker_rlimit_nofile 10000;
daemon off;
pid $work/nginx/pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx;
    types { text/html html; audio/mpeg mp3; }
    server { listen 127.0.0.1:$nginx_port; root $www; index index.html; }
}
EOF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx.conf" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && break; sleep 0.1; done

echo "Page fetch time under a flood, ms; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-12s %8s | %8s %8s %8s %6s | %8s %8s %8s %6s\n' "" "" velloran "" "" "" nginx "" "" ""
printf '%-12s %8s | %8s %8s %8s %6s | %8s %8s %8s %6s\n' flood clients median p90 longest ">1 s" median p90 longest ">1 s"
for kind in silent non-readers trickle readers; do
    # Each line: kind clients fetches median p90 longest over-1-s
    read -r _ clients _ v_median v_p90 v_longest v_slow _ < <("$flood" "$velloran_port" "$kind" "$seconds" "${flood_user[@]}")
    sleep 2  # the flood's connections gone
    read -r _ _ _ n_median n_p90 n_longest n_slow _ < <(TRACK=/library/track-50.mp3 "$flood" "$nginx_port" "$kind" "$seconds" "${flood_user[@]}")
    sleep 2
    printf '%-12s %8s | %8s %8s %8s %6s | %8s %8s %8s %6s\n' "$kind" "$clients" \
        "$v_median" "$v_p90" "$v_longest" "$v_slow" "$n_median" "$n_p90" "$n_longest" "$n_slow"
done
