#!/usr/bin/env bash
# The manual page renders without warnings and documents exactly the program's options,
# with their environment variables and defaults; its report examples parse and its example
# commands pass the program's option parser.
#   man_page_test.sh /path/to/vantrel /path/to/vantrel.1
set -uo pipefail
bin=${1:?usage: man_page_test.sh VANTREL PAGE}
page=${2:?usage: man_page_test.sh VANTREL PAGE}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need man man-db
need groff groff-base
need python3 python3
python3 -c 'import yaml' 2>/dev/null || skip "python3-yaml is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# man's own warnings (its default set), and groff's full set on top.
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings --nh --nj -l "$page" >"$work/page.txt" 2>"$work/man.err"
status=$?
check "man renders the page" test "$status" -eq 0
check "man renders the page without warnings" test ! -s "$work/man.err"
[ -s "$work/man.err" ] && cat "$work/man.err" >&2
groff -man -ww -z -Tutf8 "$page" 2>"$work/groff.err"
check "groff finds nothing to warn about, with every warning on" test ! -s "$work/groff.err"
[ -s "$work/groff.err" ] && cat "$work/groff.err" >&2

# The page names the version that the program says it is (the project's own, or the tag's).
page_version=$(sed -n 's/^\.TH VANTREL 1 [^ ]* "Vantrel \([^"]*\)".*/\1/p' "$page")
check "the page's version ($page_version) is the program's ($("$bin" -v))" \
  eval '[ -n "$page_version" ] && [[ $("$bin" -v) == "v$page_version" || $("$bin" -v) == "v$page_version"[-+]* ]]'

help_table "$bin" >"$work/table.tsv"
check "the help screen lists the options" test "$(wc -l <"$work/table.tsv")" -ge 20
python3 "$ops_dir/man_page_check.py" "$work/page.txt" "$work/table.tsv" "$bin" >"$work/check.out"
status=$?
grep -c '^ok:' "$work/check.out" | sed 's/^/checks of the page content passed: /'
check "the page's content matches the program" test "$status" -eq 0
finish
