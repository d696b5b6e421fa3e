#!/usr/bin/env bash
# The bash completion script, sourced into a plain bash and driven as readline drives
# it (COMP_WORDS, COMP_CWORD, with '=' breaking words as it does by default, and
# without): the switches offered are exactly --help's, matched without regard to
# case; -format, -sort, folder and file values; account names read from the settings
# file of -dataDir and of the default data directory, one with a space and one with
# shell syntax in it that must never run.
#
#   completion.sh PROGRAM SCRIPT
set -uo pipefail
export LC_ALL=C
program=$1
script=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A settings file as the program writes it (CRLF lines, escaped values), and a second
# data directory in the default place.
mkdir -p "$tmp/data" "$tmp/xdg/quillbox" "$tmp/folder/sub dir" "$tmp/home"
touch "$tmp/folder/file.mbox"
settings() {
  printf '<AppSettings TYPE="TAppSettings">\r\n <ACCOUNTS TYPE="TAccounts">\r\n  <ACCOUNTITEMS TYPE="TAccountItems">\r\n'
  local name
  for name in "$@"; do
    printf '<AccountItem TYPE="TAccountItem">\r\n<ACCOUNTINFO TYPE="TAccountInfo">\r\n'
    printf ' <NAME>%s</NAME>\r\n <USERNAME>user</USERNAME>\r\n <IMAPSERVER>imap.example.org</IMAPSERVER>\r\n' "$name"
    printf '</ACCOUNTINFO>\r\n</AccountItem>\r\n'
  done
  printf '  </ACCOUNTITEMS>\r\n </ACCOUNTS>\r\n <MISC TYPE="TMiscSettings">\r\n  <NAME>not an account</NAME>\r\n </MISC>\r\n</AppSettings>\r\n'
}
settings 'Work Mail' 'Home &amp; Away' 'Work' "\$(touch $tmp/pwned)" >"$tmp/data/quillbox.xml"
settings 'Default One' >"$tmp/xdg/quillbox/quillbox.xml"

env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" -help |
  sed -n -E 's/^  -([A-Za-z0-9]+)(=[^ ]+)? .*/-\1\2/p' | sed -E 's/=.*/=/' | sort >"$tmp/help.words"

# Runs the completion for the words given (the last one being completed) in a fresh
# bash with only the script sourced; prints COMPREPLY one a line, or "complete: ..."
# when the script does not register itself.
complete_words() {
  HOME=$tmp/home XDG_DATA_HOME=$tmp/xdg bash --norc --noprofile -c '
    source "$1" || exit 3
    registered=$(complete -p quillbox) || { echo "complete: none"; exit 0; }
    [[ $registered == "complete -F _quillbox quillbox" ]] || { echo "complete: $registered"; exit 0; }
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    _quillbox quillbox "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' completion "$script" "$@"
}

# expect WANTED WORDS...: the completions, sorted and joined by '|', are WANTED.
expect() {
  local wanted=$1
  shift
  local got
  got=$(complete_words "$@" | sort | paste -s -d '|')
  [ "$got" = "$wanted" ] || fail "quillbox ${*:2} -> '$got', wanted '$wanted'"
}

# The switches: all of --help's, and nothing else.
complete_words quillbox - | sort >"$tmp/offered"
diff -u "$tmp/help.words" "$tmp/offered" >"$tmp/diff" ||
  fail "offered switches differ from -help's (- help, + offered):
$(cat "$tmp/diff")"
expect '-account=' quillbox -acco
expect '-account=' quillbox -ACCO
expect '--account=' quillbox --acco
expect '/account=' quillbox /acco
expect '-check|-checkOnStart' quillbox -che
expect '-saveAttachments|-saveEml|-saveHeaders|-saveMbox|-saved=' quillbox -save
expect '' quillbox -nosuchswitch

# Account names, with '=' breaking words ("-account" "=" "..."): from -dataDir's settings.
expect 'Home\ \&\ Away|Work|Work\ Mail|\$\(touch\ '"${tmp// /\\ }"'/pwned\)' \
  quillbox -dataDir = "$tmp/data" -check -account =
expect 'Work|Work\ Mail' quillbox -dataDir = "$tmp/data" -check -account = Wo
expect 'Work\ Mail' quillbox -dataDir = "$tmp/data" -check -account = 'Work\ '
expect 'Work Mail' quillbox -dataDir = "$tmp/data" -check -account = '"Work M'
expect 'Home\ \&\ Away' quillbox -check -dataDir = "$tmp/data" -toAccount = H
# ... and without: "-account=Wo" is one word.
expect '-account=Work|-account=Work\ Mail' quillbox "-dataDir=$tmp/data" -list -account=Wo
expect '--toaccount=Work\ Mail' quillbox "--datadir=$tmp/data" -copy "--toaccount=Work\\ M"
# Without -dataDir: the default data directory under XDG_DATA_HOME.
expect 'Default\ One' quillbox -check -account = D
# A data directory without settings offers nothing.
expect '' quillbox -dataDir = "$tmp/folder" -check -account =
[ -e "$tmp/pwned" ] && fail "a name from the settings file was run as a command"

# Values of -format (another set for -show) and -sort.
expect 'csv|json|text' quillbox -check -format =
expect 'header|parts|raw|text' quillbox -show -format =
expect '-format=csv' quillbox -list -format=c
expect 'size|spam|subject' quillbox -list -sort = s

# Folders for DIR values, files for FILE and PATH values.
expect "$tmp/folder/sub dir" quillbox -saveEml -dir = "$tmp/folder/s"
expect "$tmp/folder/file.mbox|$tmp/folder/sub dir" quillbox -upload = "$tmp/folder/"
expect "$tmp/folder/file.mbox" quillbox -mbox2eml = "$tmp/folder/f"
expect "$tmp/folder/file.mbox" quillbox -saveMbox -to = "$tmp/folder/f"
# ... and in the same word as the switch, quoted there.
expect "-dir=${tmp// /\\ }/folder/sub\\ dir" quillbox -saveEml "-dir=$tmp/folder/s"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "completion: $(wc -l <"$tmp/offered") switches, accounts, values: all as expected"
