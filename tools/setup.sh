#!/usr/bin/env bash
# Installs what building and testing velloran needs, when it is missing:
# Debian packages with apt-get, npm packages with npm ci from the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."

# "build": what building and running the player needs (the media generator
# included, and Node.js with the npm packages that bundle the page's scripts);
# "test": that and everything the tests use; "bench": the build and the peers
# and load generator of bench/run.sh.
build_packages=(build-essential cmake g++ pkg-config libjpeg62-turbo-dev libpng-dev libmp3lame-dev libtag1-dev libsqlite3-dev nodejs)
test_packages=(
    libgtest-dev libgmock-dev
    zlib1g-dev  # the collection tests' compressed-frame fixture
    lame sox libsox-fmt-mp3 mpg123
    ffmpeg flac vorbis-tools opus-tools atomicparsley eyed3  # tagged fixtures of every format
    pulseaudio-utils  # parec, to record what the page plays
    acl  # setfacl, for the folder checks
    chromium firefox-esr openssl curl
    pulseaudio  # the browser tests' sound server, a null sink
    fonts-noto-color-emoji  # the page's books and palette emoji in screenshots
    fonts-symbola  # a text font with the step and pause glyphs, which the page asks for
    clang-14 libclang-rt-14-dev
    dpkg-dev fakeroot file desktop-file-utils lintian
)
bench_packages=(nginx-light busybox wrk curl python3 ffmpeg)  # ffmpeg: bench/index.sh makes its files and runs ffprobe
mode=${1:-test}
packages=("${build_packages[@]}")
case "$mode" in
    build) ;;
    bench) packages+=("${bench_packages[@]}") ;;
    *) packages+=("${test_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# Some Node.js builds bring npm with them and conflict with Debian's npm package.
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only when the installed tree is missing or older than the lock file.
if [[ -f package-lock.json ]] &&
   { [[ ! -f node_modules/.package-lock.json ]] || [[ package-lock.json -nt node_modules/.package-lock.json ]]; }; then
    npm ci --no-audit --no-fund
fi

# The lock file brings a Node.js that satisfies the packages (22; Debian 12's
# own nodejs is 18, on which music-metadata's dependencies cannot even be
# parsed) as an optional package for x86-64, and the build and the tests run
# it. Elsewhere the system's Node.js must do, and says so here rather than as
# failed tests.
node=node_modules/.bin/node
[[ -x "$node" ]] || node=node
node_major=$("$node" -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [[ "$mode" == test && "$node_major" -lt 22 ]]; then
    echo "setup: Node.js $("$node" --version 2>/dev/null) builds the player, but the page's tests need Node.js 22 or later" >&2
fi
