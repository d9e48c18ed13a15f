#!/usr/bin/env bash
# The installed layout, both from `cmake --install` into a staging root at
# the build's prefix and inside the Debian package that CPack builds: the
# program, the photos and tracks in the folder the program searches, the
# desktop entry, the compressed manual page, the copyright notice and the
# changelog, and nothing else. The package must satisfy lintian, and must
# install into and remove from a dpkg root of its own without a trace. The
# package is made with the prefix /usr, so a build at another prefix checks
# only the staged install and reports the test as skipped (status 77).
# The folders are the build's, relative to the prefix.
#   install_layout.sh BUILD_DIR PAGE_DOCUMENT PREFIX VERSION WORK_DIR BIN_DIR DATA_DIR MAN_DIR DOC_DIR MEDIA_DIR
set -euo pipefail
build=$1 page=$2 prefix=$3 version=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*"; status=1; }
status=0
# Each installed place relative to the root of the file system, as a package
# and a staging folder list them.
root=${prefix#/}
program=$root/$6/velloran
desktop_entry=$root/$7/applications/velloran.desktop
man_page=$root/$8/man1/velloran.1.gz
docs=$root/$9
media=$root/${10}

# The expected files: the skins the program lists but does not carry, and the
# tracks the page's playlist names.
{
    echo "$program"
    echo "$desktop_entry"
    echo "$man_page"
    echo "$docs/copyright"
    echo "$docs/changelog.gz"
    for skin in $("$build/velloran" --skin); do
        [[ $skin == granite-02 ]] || echo "$media/skins/$skin.jpg"
    done
    grep -o 'data-file="[^"]*"' "$page" | sed "s|data-file=\"\(.*\)\"|$media/library/\1|"
} | sort >"$work/expected"
[[ $(grep -c '/skins/' "$work/expected") -eq 99 && $(grep -c '/library/' "$work/expected") -eq 6 ]] ||
    fail "the lists of skins and tracks are not 99 and 6"

DESTDIR="$work/root" cmake --install "$build" >/dev/null
(cd "$work/root" && find . -type f | sed 's|^\./||' | sort) >"$work/installed"
diff "$work/expected" "$work/installed" || fail "cmake --install layout"
for file in skins/rust-01.jpg library/reading-room-the-quiet-stacks.mp3; do
    cmp "$build/media/$file" "$work/root/$media/$file" || fail "$file differs"
done
[[ -x $work/root/$program ]] || fail "the program is not executable"
desktop-file-validate "$work/root/$desktop_entry" || fail "desktop entry"
grep -qx 'Exec=velloran' "$work/root/$desktop_entry" || fail "Exec line"
# The manual page names the folder this build searches and has no mark-up errors.
zcat "$work/root/$man_page" | grep -qF "/$media/skins" || fail "manual page's media folder"
[[ -z $(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$work/root/$man_page" 2>&1 >/dev/null) ]] ||
    fail "manual page warnings"
zcat "$work/root/$docs/changelog.gz" | head -1 | grep -q "^velloran ($version) " ||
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
"$work/unpacked/$program" --version | grep -q "^velloran $version " || fail "packaged program"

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
[[ -f $dpkg_root/$desktop_entry && -f $dpkg_root/$man_page ]] ||
    fail "the installed package lacks its desktop entry or manual page"
in_root --purge velloran
left=$(find "$dpkg_root" -not -type d -not -path "$dpkg_root/var/lib/dpkg/*")
[[ -z $left ]] || fail "files left after removal: $left"

rm -rf "$work"
exit $status
