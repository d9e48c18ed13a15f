#!/usr/bin/env bash
# The collection's index, beside the tag readers a listener might otherwise
# use, on the same files in one run:
#   - the first index of BENCH_INDEX_FILES (default 2,000) distinct tagged
#     files of five formats (MP3, FLAC, Ogg Vorbis, Opus, M4A) from a cold
#     page cache, with BENCH_INDEX_WORKERS (default 4) tag workers, beside
#     music-metadata in Node (4 files at a time) and ffprobe (4 at a time);
#   - BENCH_INDEX_LINKS (default 100,000) paths, hard links to those files,
#     indexed from an empty cache; then a rescan of them all unchanged;
#   - the database's bytes per track, and the collection_work calls' times:
#     the longest is how long the server's loop could have kept a request
#     waiting;
#   - the tag reader alone on the same cold files, in 1 and in
#     BENCH_INDEX_WORKERS processes: the most the tag workers could read.
# BENCH_INDEX_BEFORE=path runs another build of index_bench (an earlier
# version, say) after this one on each index, for figures side by side.
# A benchmark, not a test: the figures are printed, never judged by the status.
#
#   bench/index.sh
set -euo pipefail
cd "$(dirname "$0")/.."
files=${BENCH_INDEX_FILES:-2000}
links=${BENCH_INDEX_LINKS:-100000}
workers=${BENCH_INDEX_WORKERS:-4}
seconds=${BENCH_INDEX_SECONDS:-60}

cmake --build --preset release -j 4 --target index_bench >/dev/null
bench=build/bench/index_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/velloran-bench-index-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One tone a format, then each file a copy of one with tags of its own.
formats=(mp3 flac ogg opus m4a)
declare -A codec=([mp3]=libmp3lame [flac]=flac [ogg]=libvorbis [opus]=libopus [m4a]=aac)
for format in "${formats[@]}"; do
    ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=$seconds" \
        -ar 48000 -ac 2 -c:a "${codec[$format]}" "$work/base.$format"
done
mkdir -p "$work/music"
export work
seq 0 $((files - 1)) | xargs -P 8 -I{} bash -c '
    i={}; formats=(mp3 flac ogg opus m4a); format=${formats[i % 5]}
    folder="$work/music/Artist $((i / 50))/Album $((i / 10))"; mkdir -p "$folder"
    ffmpeg -nostdin -loglevel error -i "$work/base.$format" -c copy -map_metadata -1 \
        -metadata "title=Song $i" -metadata "artist=Artist $((i / 50))" \
        -metadata "album=Album $((i / 10))" -metadata "track=$((i % 10 + 1))" \
        -metadata "date=$((1960 + i % 60))" -metadata "genre=Genre $((i % 7))" \
        "$folder/$((i % 10 + 1)) Song $i.$format"'
sync

cold() {
    find "$1" -type f -print0 | python3 -c '
import os, sys
for path in sys.stdin.buffer.read().split(b"\0"):
    if path:
        fd = os.open(path, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)'
}

before=${BENCH_INDEX_BEFORE:-}
echo "First index of $files files, cold cache:"
for build in "$bench" $before; do
    rm -rf "$work/cache-first"
    cold "$work/music"
    printf '  velloran (%s workers)%s: ' "$workers" "$([[ $build == "$bench" ]] || echo ', before')"
    "$build" "$work/music" "$work/cache-first" "$workers"
done
for processes in 1 "$workers"; do
    cold "$work/music"
    printf '  the tag reader alone, %s at a time: ' "$processes"
    "$bench" --tags "$work/music" "$processes"
done

cold "$work/music"
printf '  music-metadata (Node, 4 at a time): '
node --input-type=module -e '
import { parseFile } from "music-metadata";
import { readdirSync } from "node:fs";
import { join } from "node:path";
const list = readdirSync(process.argv[1], { recursive: true }).map((p) => join(process.argv[1], p))
    .filter((p) => /\.(mp3|flac|ogg|opus|m4a)$/.test(p));
const start = performance.now();
let next = 0, titled = 0;
async function one() {
    while (next < list.length) {
        const tags = await parseFile(list[next++]);
        if (tags.common.title) ++titled;
    }
}
await Promise.all([one(), one(), one(), one()]);
const s = (performance.now() - start) / 1000;
console.log(`${s.toFixed(2)} s, ${list.length} files (${(list.length / s).toFixed(0)} files/s), ${titled} titled`);
' "$work/music"

cold "$work/music"
printf '  ffprobe (4 at a time): '
start=$(date +%s.%N)
find "$work/music" -type f -print0 |
    xargs -0 -P 4 -n 1 ffprobe -v quiet -show_entries format=duration:format_tags=title -of csv=p=0 |
    wc -l | tr -d '\n'
end=$(date +%s.%N)
python3 -c "import sys; s = $end - $start; print(f' files, {s:.2f} s ({$files / s:.0f} files/s)')"

echo "$links paths (hard links to those files):"
copies=$(( (links + files - 1) / files ))
mkdir -p "$work/links"
for copy in $(seq 1 "$copies"); do cp -al "$work/music" "$work/links/copy $copy"; done
for build in "$bench" $before; do
    tag=$([[ $build == "$bench" ]] || echo ', before')
    rm -rf "$work/cache-links"
    printf '  first index%s: ' "$tag"
    "$build" "$work/links" "$work/cache-links" "$workers"
    printf '  rescan, unchanged%s: ' "$tag"
    "$build" "$work/links" "$work/cache-links" "$workers"
done
