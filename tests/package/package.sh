#!/usr/bin/env bash
# The Debian package as CPack makes it from the build directory: exactly the files we
# install and nothing of the tests, benchmarks or demo; a stripped program that runs
# from the unpacked tree and names its version; the manual page, desktop entry, icon
# and completion at their places, each valid; the dependencies the program needs,
# the run-time plugins among them; and no lintian error.
#
#   package.sh BUILD_DIR VERSION
set -uo pipefail
build=$1
version=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

if ! cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack failed" >&2
  exit 1
fi
shopt -s nullglob
debs=("$tmp"/out/*.deb)
shopt -u nullglob
if [ ${#debs[@]} -ne 1 ]; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack made ${#debs[@]} .deb files, not one" >&2
  exit 1
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "quillbox_${version}_${arch}.deb" ] ||
  fail "package file named $(basename "$deb"), not quillbox_${version}_${arch}.deb"

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillbox ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Section)" = mail ] || fail "Section: $(field Section)"
depends=$(field Depends)
for needed in libqt6svg6 qt6-qpa-plugins libqt6core6 libqt6widgets6 libssl3 libsqlite3-0 libc6; do
  [[ ", $depends," == *", $needed"[\ ,]* ]] || fail "Depends does not name $needed: $depends"
done

# Exactly our files: the program and what data/CMakeLists.txt installs.
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./||' | sort >"$tmp/files"
cat >"$tmp/wanted" <<LIST
usr/bin/quillbox
usr/share/applications/quillbox.desktop
usr/share/bash-completion/completions/quillbox
usr/share/doc/quillbox/changelog.gz
usr/share/doc/quillbox/copyright
usr/share/icons/hicolor/scalable/apps/quillbox.svg
usr/share/man/man1/quillbox.1.gz
LIST
sort -o "$tmp/wanted" "$tmp/wanted"
diff -u "$tmp/wanted" "$tmp/files" >"$tmp/diff" || fail "the package's files (- wanted, + packaged):
$(cat "$tmp/diff")"
# Owned by root, directories and the program 0755, the rest 0644.
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print "owner " $2 " of " $NF}
  $1 ~ /^d/ && $1 != "drwxr-xr-x" {print "mode " $1 " of " $NF}
  $1 ~ /^-/ && $NF != "./usr/bin/quillbox" && $1 != "-rw-r--r--" {print "mode " $1 " of " $NF}
  $NF == "./usr/bin/quillbox" && $1 != "-rwxr-xr-x" {print "mode " $1 " of " $NF}' >"$tmp/modes"
[ -s "$tmp/modes" ] && fail "ownership or modes: $(cat "$tmp/modes")"

root=$tmp/root
dpkg -x "$deb" "$root"

# The program runs from the unpacked tree (the system's libraries) and is stripped.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/quillbox" -version 2>&1)
[ "$out" = "quillbox $version" ] || fail "usr/bin/quillbox -version said '$out'"
if readelf -S "$root/usr/bin/quillbox" | grep -q -E '\.debug_|\.symtab'; then
  fail "usr/bin/quillbox is not stripped"
fi

# The manual page: gzip -9n (no name, no time), renders without a warning.
man=$root/usr/share/man/man1/quillbox.1.gz
gzip -t "$man" || fail "the manual page is not a good gzip file"
header=$(head -c 8 "$man" | od -A n -t x1 | tr -d ' \n')
[ "${header:6:10}" = "0000000000" ] || fail "the manual page's gzip header keeps a name or a time: $header"
zcat "$man" | groff -man -ww -Tutf8 -z 2>"$tmp/groff.err"
[ -s "$tmp/groff.err" ] && fail "the packaged manual page makes groff warn: $(cat "$tmp/groff.err")"
zcat "$man" | grep -q '^\.TH QUILLBOX 1 .*"Quillbox '"$version"'"' || fail "the manual page is not of version $version"

# The desktop entry and its icon.
desktop=$root/usr/share/applications/quillbox.desktop
desktop-file-validate "$desktop" >"$tmp/validate" 2>&1
grep -v ': hint: ' "$tmp/validate" | grep -q . && fail "desktop-file-validate: $(cat "$tmp/validate")"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg for the desktop entry"
exec=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root/usr/bin/${exec%% *}" ] || fail "the desktop entry runs '$exec', which the package does not hold"

# The completion script parses and registers itself.
bash --norc --noprofile -c 'source "$1" && complete -p quillbox' completion \
  "$root/usr/share/bash-completion/completions/quillbox" >/dev/null 2>"$tmp/bash.err" ||
  fail "the completion script does not load: $(cat "$tmp/bash.err")"

# lintian: errors fail; warnings are shown. As root it refuses some checks unless told.
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1
status=$?
cat "$tmp/lintian"
grep -q '^E:' "$tmp/lintian" && fail "lintian reports errors"
[ "$status" -ne 0 ] && ! grep -q '^[EW]:' "$tmp/lintian" && fail "lintian failed (status $status)"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package $(basename "$deb"): as expected"
