#!/bin/sh
# Fails when an object file of a test or benchmark program defines a symbol
# that a project library the program links also defines (both strong
# definitions): such a program links only while the linker needs nothing else
# of that library's member, so the build type decides whether it links. A
# program stands in for a library's behaviour through the seams the library
# offers instead.
#
#   check_test_symbols.sh NM MANIFEST
#
# MANIFEST is written by cmake/test_symbols.cmake. A program whose object
# files are not all built is skipped, and counted.
#
# The one replacement the build makes on purpose: a build without translated
# game code registers no sections through a member of its own
# (src/dispatch/generated_sections_none.cpp), and a program that carries
# translated game code of its own (the tests' synthetic games) defines both of
# that member's symbols.
set -eu
replaced_on_purpose="_ZN7kesvara18generated_sectionsEv kesvara_original_80060DD0"
nm=$1
manifest=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The strong global definitions of the listed files that exist, one
# "file symbol" line each; an archive's lines name the archive.
definitions() {
    while IFS= read -r file; do
        if [ -f "$file" ]; then printf '%s\0' "$file"; fi
    done | xargs -0 -r "$nm" -A -P -g --defined-only |
        awk '$3 ~ /^[TDBRS]$/ { file = $1; sub(/(\[[^]]*\])?:$/, "", file); print file, $2 }'
}

awk -F'|' '{ n = split($3, a, ";"); for (i = 1; i <= n; i++) print a[i] }' "$manifest" | sort -u |
    definitions > "$work/libraries"
awk -F'|' '{ n = split($2, a, ";"); for (i = 1; i <= n; i++) print a[i] }' "$manifest" | sort -u |
    definitions > "$work/objects"
awk -F'|' '{ n = split($2, a, ";"); for (i = 1; i <= n; i++) print a[i] }' "$manifest" | sort -u |
    while IFS= read -r file; do if [ -f "$file" ]; then printf '%s\n' "$file"; fi; done > "$work/built"

awk -v libraries="$work/libraries" -v objects="$work/objects" -v built="$work/built" \
    -v replaced="$replaced_on_purpose" -F'|' '
BEGIN {
    split(replaced, list, " ")
    for (i in list) on_purpose[list[i]] = 1
    while ((getline line < libraries) > 0) { split(line, f, " "); defined[f[1], f[2]] = 1 }
    while ((getline line < objects) > 0) { split(line, f, " "); symbols[f[1]] = symbols[f[1]] " " f[2] }
    while ((getline line < built) > 0) present[line] = 1
}
{
    n = split($2, object, ";")
    for (i = 1; i <= n; i++) if (!(object[i] in present)) { skipped++; next }
    m = split($3, library, ";")
    checked++
    for (i = 1; i <= n; i++) {
        k = split(symbols[object[i]], symbol, " ")
        for (j = 1; j <= k; j++)
            for (l = 1; l <= m; l++)
                if ((library[l], symbol[j]) in defined && !(symbol[j] in on_purpose)) {
                    printf "%s: %s defines %s, which %s also defines\n", $1, object[i], symbol[j], library[l]
                    failed++
                }
    }
}
END {
    printf "%d programs checked, %d not built yet\n", checked, skipped
    exit (failed > 0)
}' "$manifest" > "$work/report" || status=$?
if command -v c++filt > /dev/null; then c++filt < "$work/report"; else cat "$work/report"; fi
exit "${status:-0}"
