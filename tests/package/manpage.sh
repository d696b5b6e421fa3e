#!/usr/bin/env bash
# The manual page against the program's --help: the same switches in the same order
# with the same value names, every help text in the rendered page, no switch named
# anywhere in the page that the program does not know, the sections a manual page
# needs with every exit status, and rendering without a single groff warning.
#
#   manpage.sh PROGRAM MANPAGE
set -uo pipefail
program=$1
page=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" -help >"$tmp/help" ||
  fail "$program -help failed"
# "  -name=VALUE   help text" -> "name=VALUE" / "name"
sed -n -E 's/^  -([A-Za-z0-9]+)(=([^ ]+))? .*/\1\2/p' "$tmp/help" >"$tmp/help.switches"
[ -s "$tmp/help.switches" ] || fail "no switches in -help"

# .B "\-name"  /  .BI "\-name=" "VALUE" right after a .TP of OPTIONS
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" |
  sed -n -E -e 's/^\.B "\\-([A-Za-z0-9]+)"$/\1/p' -e 's/^\.BI "\\-([A-Za-z0-9]+)=" "(.*)"$/\1=\2/p' \
    >"$tmp/page.switches"
diff -u "$tmp/help.switches" "$tmp/page.switches" >"$tmp/diff" ||
  fail "the page's switches differ from -help's (- help, + page):
$(cat "$tmp/diff")"

# Every switch the page names, in running text and examples too, is one the program knows.
sed -E 's/=.*//' "$tmp/help.switches" | tr 'A-Z' 'a-z' | sort -u >"$tmp/known"
grep -v '^\.\\"' "$page" |
  grep -o -E '(^|[ ("]|\\f[BIR])\\-(\\-)?[A-Za-z][A-Za-z0-9]*' |
  sed -E 's/.*\\-//' | tr 'A-Z' 'a-z' | sort -u >"$tmp/named"
unknown=$(comm -23 "$tmp/named" "$tmp/known")
[ -z "$unknown" ] || fail "the page names switches the program does not know: $unknown"

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
  grep -q -x "\\.SH \"\\{0,1\\}$section\"\\{0,1\\}" "$page" || fail "no section $section"
done
exits=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page" | sed -n -E 's/^\.B ([0-9]+)$/\1/p' | tr '\n' ' ')
[ "$exits" = "0 1 2 " ] || fail "exit statuses listed: '$exits', not 0 1 2"
for file in quillbox.xml cache/ backup/ quillbox.log .local/share/quillbox; do
  grep -q -F "$file" "$page" || fail "FILES does not name $file"
done

# Rendering: no warning of any kind, at the width of a terminal and as man does it.
groff -man -ww -Tutf8 -z "$page" 2>"$tmp/groff.err"
[ -s "$tmp/groff.err" ] && fail "groff warns:
$(cat "$tmp/groff.err")"
if command -v man >/dev/null; then
  MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" >/dev/null 2>"$tmp/man.err"
  [ -s "$tmp/man.err" ] && fail "man warns:
$(cat "$tmp/man.err")"
fi

# What the reader sees: every switch heading and help text, on one very long line
# each paragraph, no hyphenation, no bold or underline.
groff -man -Tutf8 -rLL=4000n -rHY=0 -P-cbou "$page" 2>/dev/null | tr -s ' \n' '  ' >"$tmp/rendered"
while IFS= read -r line; do
  text=$(printf '%s' "$line" | sed -E 's/^ +//; s/ {2,}/ /g')
  grep -q -F -- "$text" "$tmp/rendered" || fail "not in the rendered page: $text"
done < <(grep -E '^  -' "$tmp/help")

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "manual page and -help agree: $(wc -l <"$tmp/help.switches") switches"
