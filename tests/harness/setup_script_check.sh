#!/usr/bin/env bash
# scripts/setup.sh run by a normal user: with every package present it ends at
# once without asking for root; with one missing it asks through sudo. The
# package database, the user id, sudo and apt-get are stand-ins on PATH that
# record what they were asked.
#   setup_script_check.sh <scripts/setup.sh>
set -euo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat > "$work/bin/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
cat > "$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# The last argument is the package; MISSING names one that is not installed.
for last; do :; done
if [ "$last" = "${MISSING:-}" ]; then exit 1; fi
case "$*" in
*Version*) echo "25.0.7-2~bpo12+1" ;;
*) echo "install ok installed" ;;
esac
STUB
for tool in sudo apt-get; do
    printf '#!/bin/sh\necho "%s $*" >> "$CALLS"\n' "$tool" > "$work/bin/$tool"
done
chmod +x "$work/bin/"*
export CALLS=$work/calls
fail() { echo "setup_script_check: $*" >&2; exit 1; }

: > "$CALLS"
out=$(PATH="$work/bin:$PATH" MISSING="" bash "$setup" 2>&1) || fail "all present: exit $?: $out"
[ ! -s "$CALLS" ] || fail "all present, yet it called: $(cat "$CALLS")"
grep -q "all dependencies present" <<<"$out" || fail "all present: $out"

: > "$CALLS"
PATH="$work/bin:$PATH" MISSING="xvfb" bash "$setup" >/dev/null 2>&1 || fail "one missing: exit $?"
grep -q "^sudo " "$CALLS" || fail "one missing, yet no sudo: $(cat "$CALLS")"
! grep -q "^apt-get " "$CALLS" || fail "apt-get ran without root"
echo "setup_script_check: 2 passed, 0 failed"
