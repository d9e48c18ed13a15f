#!/usr/bin/env bash
# The installed layout, both from `cmake --install` into a staging root at
# the build's prefix and inside the Debian package that CPack builds: the
# program, the photos and tracks in the folder the program searches, the
# desktop entry, the compressed manual page, the copyright notice and the
# changelog, and nothing else. The package must satisfy lintian, and must
# install into and remove from a dpkg root of its own without a trace. The
# package is made with the prefix /usr, so a build at another prefix checks
# only the staged install and reports the test as skipped (status 77).
#   install_layout.sh BUILD_DIR PAGE_DOCUMENT PREFIX VERSION WORK_DIR
set -euo pipefail
build=$1 page=$2 prefix=$3 version=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; status=1; }
status=0
root=${prefix#/}

# The expected files: the skins the program lists but does not carry, and the
# tracks the page's playlist names.
{
    echo "$root/bin/velloran"
    echo "$root/share/applications/velloran.desktop"
    echo "$root/share/man/man1/velloran.1.gz"
    echo "$root/share/doc/velloran/copyright"
    echo "$root/share/doc/velloran/changelog.gz"
    for skin in $("$build/velloran" --skin); do
        [[ $skin == granite-02 ]] || echo "$root/share/pellorine/skins/$skin.jpg"
    done
    grep -o 'data-file="[^"]*"' "$page" | sed "s|data-file=\"\(.*\)\"|$root/share/pellorine/library/\1|"
} | sort >"$work/expected"
[[ $(grep -c '/skins/' "$work/expected") -eq 99 && $(grep -c '/library/' "$work/expected") -eq 6 ]] ||
    fail "the lists of skins and tracks are not 99 and 6"

DESTDIR="$work/root" cmake --install "$build" >/dev/null
(cd "$work/root" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
diff "$work/expected" "$work/installed" || fail "cmake --install layout"
for file in skins/rust-01.jpg library/reading-room-the-quiet-stacks.mp3; do
    cmp "$build/media/$file" "$work/root/$prefix/share/pellorine/$file" || fail "$file differs"
done
[[ -x $work/root/$prefix/bin/velloran ]] || fail "the program is not executable"
desktop-file-validate "$work/root/$prefix/share/applications/velloran.desktop" || fail "desktop entry"
grep -qx 'Exec=velloran' "$work/root/$prefix/share/applications/velloran.desktop" || fail "Exec line"
# The manual page names the folder this build searches and has no mark-up errors.
man_page=$work/root/$prefix/share/man/man1/velloran.1.gz
zcat "$man_page" | grep -qF "$prefix/share/pellorine/skins" || fail "manual page's media folder"
[[ -z $(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man_page" 2>&1 >/dev/null) ]] ||
    fail "manual page warnings"
zcat "$work/root/$prefix/share/doc/velloran/changelog.gz" | head -1 | grep -q "^velloran ($version) " ||
    fail "changelog entry for $version"

if [[ $prefix != /usr ]]; then
    echo "the package is made from a build with the prefix /usr; this one has $prefix"
    rm -rf "$work"
    ((status == 0)) && exit 77
    exit $status
fi

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null
deb=$(ls "$work"/package/*.deb)
dpkg-deb --contents "$deb" | awk '$1 ~ /^-/ {print $NF}' | sed 's|^\./||' | sort >"$work/packaged"
diff "$work/expected" "$work/packaged" || fail "package contents"
[[ $(dpkg-deb -f "$deb" Package) == velloran ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version"
[[ -n $(dpkg-deb -f "$deb" Depends) ]] || fail "no dependencies recorded"
# The packaged (stripped) program still runs.
dpkg-deb -x "$deb" "$work/unpacked"
"$work/unpacked/usr/bin/velloran" --version | grep -q "^velloran $version " || fail "packaged program"

# Errors and warnings only; the one remark left is informational (the photos
# and tracks make the architecture's package large).
lintian --no-tag-display-limit --fail-on error,warning "$deb" >"$work/lintian" 2>&1 ||
    { cat "$work/lintian"; fail "lintian"; }

# Installed into and removed from an empty dpkg root: the files land, and
# nothing of the package is left afterwards.
dpkg_root=$work/dpkg-root
mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
touch "$dpkg_root/var/lib/dpkg/status"
in_root() {
    dpkg --root="$dpkg_root" --force-depends --force-not-root --force-script-chrootless \
        --log=/dev/null "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg $*"; }
}
in_root --install "$deb"
[[ -f $dpkg_root/usr/share/applications/velloran.desktop && -f $dpkg_root/usr/share/man/man1/velloran.1.gz ]] ||
    fail "the installed package lacks its desktop entry or manual page"
in_root --purge velloran
left=$(find "$dpkg_root" -not -type d -not -path "$dpkg_root/var/lib/dpkg/*")
[[ -z $left ]] || fail "files left after removal: $left"

rm -rf "$work"
exit $status
