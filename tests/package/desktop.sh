#!/usr/bin/env bash
# The desktop entry and the application icon as they are in the source tree: the entry
# valid for desktop-file-validate (hints aside) with the fields a menu needs, the icon
# a well-formed square SVG 1.1 of the name the entry gives.
#
#   desktop.sh DATA_DIR
set -uo pipefail
data=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

entry=$data/quillbox.desktop
out=$(desktop-file-validate "$entry" 2>&1)
problems=$(printf '%s\n' "$out" | grep -v ': hint: ' | grep .)
[ -z "$problems" ] || fail "desktop-file-validate: $problems"

value() { sed -n "s/^$1=//p" "$entry"; }
[ "$(value Type)" = Application ] || fail "Type=$(value Type)"
[ "$(value Name)" = Quillbox ] || fail "Name=$(value Name)"
[ "$(value Exec)" = quillbox ] || fail "Exec=$(value Exec)"
[ "$(value Terminal)" = false ] || fail "Terminal=$(value Terminal)"
[ -n "$(value GenericName)" ] || fail "no GenericName"
[ -n "$(value Comment)" ] || fail "no Comment"
[[ ";$(value Categories)" == *";Email;"* ]] || fail "Categories=$(value Categories) without Email"
icon=$(value Icon)
[ -f "$data/$icon.svg" ] || fail "Icon=$icon, but there is no $icon.svg"

python3 - "$data/$icon.svg" <<'PY' || fail "the icon is not a square SVG 1.1"
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
ns = "{http://www.w3.org/2000/svg}"
assert root.tag == ns + "svg", root.tag
assert root.get("version") == "1.1", root.get("version")
box = [float(v) for v in root.get("viewBox").split()]
assert box[2] == box[3] > 0, box
assert root.get("width") == root.get("height"), (root.get("width"), root.get("height"))
# Nothing that needs more than a plain SVG 1.1 renderer: no scripts, no outside files.
for element in root.iter():
    assert element.tag != ns + "script", "script"
    for key, value in element.attrib.items():
        assert not (key.endswith("href") and not value.startswith("#")), (key, value)
PY

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "desktop entry and icon: as expected"
