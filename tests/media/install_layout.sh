#!/usr/bin/env bash
# The installed layout, both from `cmake --install` into a staging root with
# the prefix /usr and inside the Debian package that CPack builds: the
# program, the 99 photos and six tracks in the server's system-wide folders,
# the desktop entry and the manual page, and nothing else.
#   install_layout.sh BUILD_DIR PAGE_DOCUMENT WORK_DIR
set -euo pipefail
build=$1 page=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; status=1; }
status=0

# The expected files: the skins the program lists but does not carry, and the
# tracks the page's playlist names.
{
    echo usr/bin/velloran
    echo usr/share/applications/velloran.desktop
    echo usr/share/man/man1/velloran.1
    for skin in $("$build/velloran" --skin); do
        [[ $skin == granite-02 ]] || echo "usr/share/pellorine/skins/$skin.jpg"
    done
    grep -o 'data-file="[^"]*"' "$page" | sed 's|data-file="\(.*\)"|usr/share/pellorine/library/\1|'
} | sort >"$work/expected"
[[ $(grep -c '/skins/' "$work/expected") -eq 99 && $(grep -c '/library/' "$work/expected") -eq 6 ]] ||
    fail "the lists of skins and tracks are not 99 and 6"

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/root" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
diff "$work/expected" "$work/installed" || fail "cmake --install layout"
for file in skins/rust-01.jpg library/reading-room-the-quiet-stacks.mp3; do
    cmp "$build/media/$file" "$work/root/usr/share/pellorine/$file" || fail "$file differs"
done
[[ -x $work/root/usr/bin/velloran ]] || fail "the program is not executable"
desktop-file-validate "$work/root/usr/share/applications/velloran.desktop" || fail "desktop entry"
grep -qx 'Exec=velloran' "$work/root/usr/share/applications/velloran.desktop" || fail "Exec line"

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./||' | sort >"$work/packaged"
diff "$work/expected" "$work/packaged" || fail "package contents"
[[ $(dpkg-deb -f "$deb" Package) == velloran ]] || fail "package name"
[[ -n $(dpkg-deb -f "$deb" Depends) ]] || fail "no dependencies recorded"
# The packaged (stripped) program still runs.
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/velloran" --version | grep -q '^velloran 2\.1\.0 ' || fail "packaged program"

rm -rf "$work"
exit $status
