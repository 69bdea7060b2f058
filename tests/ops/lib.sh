# Shared by the operator-facing tests (sourced): check and skip helpers, and the option
# table as the program's own help screen states it, so that the manual page and the
# completions are checked against the program rather than against a copy of its options.

# shellcheck source=../check.sh
source "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

# skip REASON: the test cannot run here; CTest counts status 77 as skipped.
skip() {
  echo "SKIP: $*"
  exit 77
}

# need COMMAND PACKAGE: skip unless COMMAND is installed.
need() {
  command -v "$1" >/dev/null 2>&1 || skip "$1 is not installed (Debian package $2)"
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
  exit 0
}

ops_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# help_table BINARY: one line per option of the help screen, tab-separated: short name,
# long name, environment variable, default, choices joined by "|", and "value" or "flag";
# "-" stands for an empty field. Read it with: while read -r short long env def choices kind
help_table() {
  "$1" --help | python3 "$ops_dir/help_table.py"
}

# in_list WORD LIST...: whether WORD is one of LIST.
in_list() {
  local w=$1 x
  shift
  for x; do [[ $x == "$w" ]] && return 0; done
  return 1
}

# same_set "A B C" "C B A": whether two blank-separated lists hold the same words.
same_set() {
  [[ "$(tr -s ' \n' '\n\n' <<<"$1" | sed '/^$/d' | sort -u)" == \
     "$(tr -s ' \n' '\n\n' <<<"$2" | sed '/^$/d' | sort -u)" ]]
}
