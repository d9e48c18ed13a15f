#!/usr/bin/env bash
# An installation at a prefix of its own, as a user makes one: a build
# configured with that prefix and `cmake --install`. The installed program,
# started from an unrelated folder with no media beside it, serves a photo
# that is not built in and a playlist track with status 200 and the installed
# bytes, so it found them in its prefix. Installing that build at another
# prefix, where the program would not look, is refused and copies nothing.
# The folders are the calling build's, relative to the prefix; the build made
# here uses the same ones.
#   install_prefix.sh SOURCE_DIR WORK_DIR JOBS BIN_DIR DATA_DIR MEDIA_DIR
set -euo pipefail
source=$1 work=$2 jobs=$3 bin_dir=$4 data_dir=$5
rm -rf "$work"
mkdir -p "$work/elsewhere"
fail() { echo "FAIL: $*"; status=1; }
status=0
prefix=$work/opt/velloran
program=$prefix/$bin_dir/velloran
media=$prefix/$6

cmake -S "$source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_BINDIR="$bin_dir" -DCMAKE_INSTALL_DATADIR="$data_dir" \
    >"$work/log" 2>&1 &&
    cmake --build "$work/build" -j "$jobs" >>"$work/log" 2>&1 &&
    cmake --install "$work/build" >>"$work/log" 2>&1 || {
    tail -30 "$work/log"
    echo "FAIL: configure, build or install at $prefix"
    exit 1
}

if cmake --install "$work/build" --prefix "$work/other" >"$work/refused" 2>&1; then
    fail "installing at another prefix than the build's was not refused"
fi
# The message wraps; joined, it names the prefix to use.
tr -s ' \n' '  ' <"$work/refused" | grep -qF "install it with the prefix $prefix," ||
    fail "refusal message: $(cat "$work/refused")"
[[ ! -e $work/other ]] || fail "the refused installation copied files"

# The last skin of the list (not the built-in default) and the page's first track.
skin=$("$program" --skin | tr ' ' '\n' | grep -vx granite-02 | tail -1)
track=$(grep -o 'data-file="[^"]*"' "$work/build/generated/player.html" | head -1 | cut -d'"' -f2)
[[ -f $media/skins/$skin.jpg && -f $media/library/$track ]] || fail "$skin or $track not installed"

cd "$work/elsewhere"
env -u MP3_SKINS_DIR -u MP3_LIBRARY_DIR BROWSER=true "$program" --port 0 >"$work/banner" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
port=
for _ in $(seq 100); do
    port=$(sed -n 's|.* playing at http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/banner")
    [[ -n $port ]] && break
    sleep 0.1
done
[[ -n $port ]] || { echo "FAIL: no banner: $(cat "$work/banner")"; exit 1; }

for path in "skins/$skin.jpg" "library/$track"; do
    code=$(curl -s --max-time 20 -o "$work/fetched" -w '%{http_code}' "http://127.0.0.1:$port/$path")
    [[ $code == 200 ]] || fail "/$path: status $code"
    cmp -s "$work/fetched" "$media/$path" || fail "/$path: not the installed bytes"
done

kill "$server"
cd /
rm -rf "$work"
exit $status
