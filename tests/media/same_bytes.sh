#!/usr/bin/env bash
# Two runs of the media generator, on different numbers of threads, write the
# same bytes as each other and as the build's own run.
#   same_bytes.sh GENERATOR MEDIA_DIR WORK_DIR
set -euo pipefail
generator=$1 media=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
# One track and the five rust photos keep the runs short.
for jobs in 1 3; do
    "$generator" --only r --jobs "$jobs" --photos "$work/$jobs" --tracks "$work/$jobs" \
        --default-photo "$work/$jobs/granite-02.jpg" 2>/dev/null
done
status=0
diff -r "$work/1" "$work/3" || status=1
for file in "$work/1"/rust-0{1..5}.jpg; do
    cmp "$file" "$media/skins/$(basename "$file")" || status=1
done
cmp "$work/1/reading-room-the-quiet-stacks.mp3" "$media/library/reading-room-the-quiet-stacks.mp3" || status=1
expected="granite-02.jpg reading-room-the-quiet-stacks.mp3 rust-01.jpg rust-02.jpg rust-03.jpg rust-04.jpg rust-05.jpg"
[[ $(ls "$work/1" | tr '\n' ' ') == "$expected " ]] || { echo "--only r wrote:"; ls "$work/1"; status=1; }
rm -rf "$work"
exit $status
