#!/usr/bin/env bash
# The benchmark: velloran beside nginx (one worker, every connection closed
# after its response, sendfile on and off), busybox httpd, Python's
# http.server and a bare epoll loop (bench/bare_loop.cpp), all on the same
# files over loopback, in one run. Prints side by side:
#   - requests per second for the page and the embedded photo with 1, 16 and
#     64 concurrent connections, each request on a new connection;
#   - the 99th percentile latency at 64 connections;
#   - MB/s (wrk's MB, 2^20 bytes) for a 10 MB and a 50 MB track, 1 and 4 clients;
#   - velloran's peak memory during the 50 MB runs;
#   - peak memory (velloran and nginx's worker) and the page's latency while 20
#     slow downloads (curl at 1 MB/s) of a 200 MB track run, and the page's
#     latency while a 4 GiB file is sent at full speed;
#   - velloran's CPU time while idle.
# Every server is pinned to one core and wrk to the others, when there are
# at least two. A benchmark, not a test: the figures are reported, never judged
# by a failing status.
#
#   bench/run.sh                   # BENCH_SECONDS (default 5) per measurement
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${BENCH_SECONDS:-5}

# What the benchmark needs beyond the build, installed when missing.
tools/setup.sh bench >/dev/null

# The same optimisation as the player's own build.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLORAN_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target velloran bare_loop >/dev/null
velloran=$PWD/build-bench/velloran
bare_loop=$PWD/build-bench/bench/bare_loop

cores=$(nproc)
if ((cores >= 2)) && command -v taskset >/dev/null; then
    server_pin=(taskset -c $((cores - 1)))
    client_pin=(taskset -c 0-$((cores - 2)))
    client_cores=$((cores - 1))
else
    server_pin=()
    client_pin=()
    client_cores=1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bench-XXXXXX")
chmod 755 "$work"  # nginx's worker runs as an unprivileged user
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    echo "bench: nothing answers on port $1" >&2
    exit 1
}

# velloran first: the page and the photo that every peer serves are its own bytes.
# The page is asked for as /index.html everywhere (velloran serves it for any
# path), so that no peer spends time on finding a directory's index.
www=$work/www
mkdir -p "$www/skins" "$www/library"
head -c $((10 << 20)) /dev/urandom >"$www/library/track-10.mp3"
head -c $((50 << 20)) /dev/urandom >"$www/library/track-50.mp3"
head -c $((200 << 20)) /dev/urandom >"$www/library/track-200.mp3"
truncate -s 4G "$www/library/track-4g.mp3"  # sparse: read from no disk, only the page cache's zeros
(cd "$work" && BROWSER=true MP3_LIBRARY_DIR="$www/library" MP3_SKINS_DIR="$www/skins" \
    exec "${server_pin[@]}" "$velloran" --port 0 --no-music >"$work/banner" 2>&1) &
velloran_pid=$!
pids+=("$velloran_pid")
for _ in $(seq 100); do grep -q playing "$work/banner" 2>/dev/null && break; sleep 0.1; done
velloran_port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/banner")
[[ -n "$velloran_port" ]] || { echo "bench: velloran did not start" >&2; cat "$work/banner" >&2; exit 1; }
curl -s -o "$www/index.html" "http://127.0.0.1:$velloran_port/"
curl -s -o "$www/skins/granite-02.jpg" "http://127.0.0.1:$velloran_port/skins/granite-02.jpg"

start_nginx() {  # name sendfile; leaves its port in started_port
    local port conf=$work/nginx-$1.conf
    port=$(free_port)
    mkdir -p "$work/nginx-$1"
    cat >"$conf" <<EOF
worker_processes 1;
daemon off;
pid $work/nginx-$1/pid;
error_log $work/nginx-$1/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile $2;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx-$1;
    types { text/html html; image/jpeg jpg; audio/mpeg mp3; }
    server { listen 127.0.0.1:$port; root $www; index index.html; }
}
EOF
    "${server_pin[@]}" nginx -e "$work/nginx-$1/error.log" -p "$work/nginx-$1" -c "$conf" \
        >/dev/null 2>&1 &
    pids+=($!)
    wait_for_port "$port"
    started_port=$port
}

start_nginx sendfile-on on
nginx_on_port=$started_port
nginx_on_master=${pids[-1]}
start_nginx sendfile-off off
nginx_off_port=$started_port
busybox_port=$(free_port)
"${server_pin[@]}" busybox httpd -f -p "127.0.0.1:$busybox_port" -h "$www" >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$busybox_port"
python_port=$(free_port)
"${server_pin[@]}" python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$www" \
    >/dev/null 2>&1 &
pids+=($!)
wait_for_port "$python_port"
bare_page_port=$(free_port)
"${server_pin[@]}" "$bare_loop" "$bare_page_port" "$www/index.html" "text/html; charset=utf-8" >/dev/null &
pids+=($!)
bare_photo_port=$(free_port)
"${server_pin[@]}" "$bare_loop" "$bare_photo_port" "$www/skins/granite-02.jpg" image/jpeg >/dev/null &
pids+=($!)
wait_for_port "$bare_page_port"
wait_for_port "$bare_photo_port"

# One wrk measurement; prints "requests/s MB/s errors p99-ms".
measure() {  # url connections
    local threads=$2 out
    ((threads > client_cores)) && threads=$client_cores
    ((threads > 4)) && threads=4
    out=$("${client_pin[@]}" wrk -t "$threads" -c "$2" -d "${seconds}s" --latency \
        -H "Connection: close" "$1")
    awk '
        /^Requests\/sec:/ { rps = $2 }
        /^Transfer\/sec:/ {
            v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[A-Za-z]+$/, "", v)
            mb = unit == "GB" ? v * 1024 : unit == "MB" ? v : unit == "KB" ? v / 1024 : v / 1048576
        }
        /^ +99%/ {
            v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v)
            p99 = unit == "s" ? v * 1000 : unit == "m" ? v * 60000 : unit == "us" ? v / 1000 : v
        }
        /Socket errors:/ { gsub(/,/, ""); errors += $4 + $6 + $8 + $10 }
        /Non-2xx or 3xx responses:/ { errors += $5 }
        END { printf "%.0f %.1f %d %.1f\n", rps, mb, errors, p99 }' <<<"$out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

declare -A result
declare -A p99
goals=()
tails=()
echo "velloran benchmark: $cores cores, servers pinned to core $((cores - 1)), $seconds s per figure"
echo
echo "Requests per second, one request per connection (errors in brackets when any)"
printf '%-22s %10s %10s %10s %10s %10s %10s %8s %8s\n' \
    "" velloran nginx-sf nginx-nosf busybox python bare-loop "/nginx" "/bare"
for target in page photo; do
    if [[ $target == page ]]; then path=/index.html; bare=$bare_page_port; else path=/skins/granite-02.jpg; bare=$bare_photo_port; fi
    for connections in 1 16 64; do
        row=()
        for server in velloran nginx_on nginx_off busybox python bare; do
            case $server in
                velloran) port=$velloran_port ;; nginx_on) port=$nginx_on_port ;;
                nginx_off) port=$nginx_off_port ;; busybox) port=$busybox_port ;;
                python) port=$python_port ;; bare) port=$bare ;;
            esac
            read -r rps _ errors p99[$server] < <(measure "http://127.0.0.1:$port$path" "$connections")
            result[$server]=$rps
            ((errors > 0)) && row+=("$rps($errors)") || row+=("$rps")
        done
        vs_nginx=$(ratio "${result[velloran]}" "${result[nginx_on]}")
        vs_bare=$(ratio "${result[velloran]}" "${result[bare]}")
        printf '%-22s %10s %10s %10s %10s %10s %10s %8s %8s\n' \
            "$target, $connections conn" "${row[@]}" "$vs_nginx" "$vs_bare"
        awk -v r="$vs_nginx" 'BEGIN { exit !(r + 0 >= 1.00) }' ||
            goals+=("$target at $connections connections: $vs_nginx of nginx (goal 1.00)")
        awk -v r="$vs_bare" 'BEGIN { exit !(r + 0 >= 0.90) }' ||
            goals+=("$target at $connections connections: $vs_bare of the bare loop (goal 0.90)")
        if ((connections == 64)); then
            tails+=("$(printf '%-6s %10s %10s %10s %10s %10s %10s' "$target" "${p99[velloran]}" \
                "${p99[nginx_on]}" "${p99[nginx_off]}" "${p99[busybox]}" "${p99[python]}" "${p99[bare]}")")
            p99_ratio=$(ratio "${p99[velloran]}" "${p99[nginx_on]}")
            awk -v r="$p99_ratio" 'BEGIN { exit !(r != "-" && r + 0 <= 2.00) }' ||
                goals+=("$target at 64 connections: p99 ${p99[velloran]} ms, $p99_ratio of nginx's (goal 2.00 at most)")
        fi
    done
done

echo
echo "99th percentile latency at 64 connections, ms (1000 or more: SYN retries on a full listen queue)"
printf '%-6s %10s %10s %10s %10s %10s %10s\n' "" velloran nginx-sf nginx-nosf busybox python bare-loop
printf '%s\n' "${tails[@]}"

echo
echo "MB/s for whole tracks (each request on a new connection)"
printf '%-22s %10s %10s %10s %10s %10s %8s\n' \
    "" velloran nginx-sf nginx-nosf busybox python "/nginx"
for size in 10 50; do
    # The peak resident memory counts from here: the 50 MB runs' own.
    [[ $size == 50 ]] && echo 5 >"/proc/$velloran_pid/clear_refs"
    for clients in 1 4; do
        row=()
        for server in velloran nginx_on nginx_off busybox python; do
            case $server in
                velloran) port=$velloran_port ;; nginx_on) port=$nginx_on_port ;;
                nginx_off) port=$nginx_off_port ;; busybox) port=$busybox_port ;;
                python) port=$python_port ;;
            esac
            read -r _ mbs errors _ < <(measure "http://127.0.0.1:$port/library/track-$size.mp3" "$clients")
            result[$server]=$mbs
            ((errors > 0)) && row+=("$mbs($errors)") || row+=("$mbs")
        done
        vs_nginx=$(ratio "${result[velloran]}" "${result[nginx_on]}")
        printf '%-22s %10s %10s %10s %10s %10s %8s\n' "$size MB, $clients client(s)" "${row[@]}" "$vs_nginx"
        awk -v r="$vs_nginx" 'BEGIN { exit !(r + 0 >= 1.00) }' ||
            goals+=("$size MB track, $clients client(s): $vs_nginx of nginx with sendfile (goal 1.00)")
    done
done
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
peak=$(peak_kib "$velloran_pid")
echo
echo "velloran peak resident memory during the 50 MB runs: $((peak / 1024)) MiB ($peak KiB)"

# The page's latency over 40 requests, a tenth of a second apart; prints
# "median-ms longest-ms".
page_latency() {  # port
    for _ in $(seq 40); do
        "${client_pin[@]}" curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$1/index.html"
        sleep 0.1
    done | sort -n | awk '{ t[NR] = $1 * 1000 } END { printf "%.1f %.1f\n", t[int((NR + 1) / 2)], t[NR] }'
}

# Downloads that run in the background while the page is measured; their
# curl processes are in load_pids.
start_load() {  # port count rate path
    load_pids=()
    for _ in $(seq "$2"); do
        "${client_pin[@]}" curl -s -o /dev/null --limit-rate "$3" "http://127.0.0.1:$1$4" &
        load_pids+=($!)
    done
}
stop_load() {
    kill "${load_pids[@]}" 2>/dev/null || true
    wait "${load_pids[@]}" 2>/dev/null || true
}

# nginx's memory is its worker's: the master only waits for it.
nginx_worker=$(pgrep -P "$nginx_on_master" | head -n 1)

echo
echo "Under load: peak resident memory (MiB) and the page's latency (ms, median and longest of 40)"
printf '%-40s %10s %10s %10s %10s %10s %10s\n' "" velloran "" "" nginx-sf "" ""
printf '%-40s %10s %10s %10s %10s %10s %10s\n' "" "peak MiB" median longest "peak MiB" median longest
for load in slow big; do
    row=()
    for server in velloran nginx_on; do
        if [[ $server == velloran ]]; then port=$velloran_port; pid=$velloran_pid; else port=$nginx_on_port; pid=$nginx_worker; fi
        echo 5 >"/proc/$pid/clear_refs"
        if [[ $load == slow ]]; then
            start_load "$port" 20 1M /library/track-200.mp3
        else
            start_load "$port" 1 1000M /library/track-4g.mp3
        fi
        sleep 1  # the downloads under way
        read -r median longest < <(page_latency "$port")
        ((seconds > 5)) && sleep $((seconds - 5))
        row+=("$(($(peak_kib "$pid") / 1024))" "$median" "$longest")
        stop_load
    done
    if [[ $load == slow ]]; then label="20 downloads of 200 MB at 1 MB/s"; else label="one download of 4 GiB at full speed"; fi
    printf '%-40s %10s %10s %10s %10s %10s %10s\n' "$label" "${row[@]}"
    if [[ $load == slow ]]; then
        ((row[0] < 24)) || goals+=("peak memory with 20 slow downloads: ${row[0]} MiB (goal under 24)")
        limit=50
    else
        limit=100
    fi
    awk -v t="${row[2]}" -v l="$limit" 'BEGIN { exit !(t + 0 <= l) }' ||
        goals+=("page latency during the $label: longest ${row[2]} ms (goal $limit at most)")
done

# Idle: no request for a while, and the loop must not run at all.
sleep 1
ticks() { awk '{ print $14 + $15 }' "/proc/$velloran_pid/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
echo
echo "velloran CPU time while idle for 10 s: $((after - before)) clock ticks ($(getconf CLK_TCK) per second)"

echo
if ((${#goals[@]})); then
    echo "Goals missed:"
    printf '  %s\n' "${goals[@]}"
else
    echo "Every goal met."
fi
