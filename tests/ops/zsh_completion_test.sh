#!/usr/bin/env bash
# Drives the zsh completion in a real interactive zsh (on a pseudo-terminal, through
# zsh/zpty): types a command line and a Tab, records every candidate that the completion
# system adds, and checks them against the program's help screen.
#   zsh_completion_test.sh /path/to/vantrel /path/to/completions-folder
set -uo pipefail
bin=${1:?usage: zsh_completion_test.sh VANTREL COMPLETIONS_DIR}
compdir=$(cd "${2:?usage: zsh_completion_test.sh VANTREL COMPLETIONS_DIR}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need zsh zsh
need python3 python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check "zsh parses the completion" zsh -n "$compdir/_vantrel"

# Sourced by the interactive zsh: compinit finds _vantrel in the fpath by its #compdef
# line, and compadd is wrapped to write each candidate, with its prefix, to $VANTREL_OUT.
cat >"$work/init.zsh" <<INIT
fpath=("$compdir" \$fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd "\$@"; return; fi
  local -a hits
  local -A opts
  builtin compadd -A hits "\$@"
  zparseopts -E -A opts p: P:
  local h
  for h in \$hits; do print -r -- "\${opts[-P]}\${opts[-p]}\$h" >> \$VANTREL_OUT; done
  builtin compadd "\$@"
}
# No listing of the candidates: a long list would ask "do you wish to see all ...?" and
# swallow the next keystroke.
unsetopt auto_list list_ambiguous
LISTMAX=100000
bindkey -e
bindkey '^I' complete-word
bindkey '^U' kill-whole-line
# ^T writes the command line as completion left it, to \$VANTREL_OUT.line.
vantrel_line() { print -r -- "\$BUFFER" > \$VANTREL_OUT.line; }
zle -N vantrel_line
bindkey '^T' vantrel_line
PS1='ZP> '
INIT

# The command lines to complete, one a line; the answers land in $work/out.N.
lines=(
  "vantrel -"
  "vantrel --no-"
  "vantrel -f "
  "vantrel --out-format=c"
  "vantrel -fc"
  "vantrel -s TE"
  "vantrel -s SIGK"
  "vantrel -s 3"
  "vantrel --signal="
  "vantrel -u ro"
  "vantrel -v "
  "vantrel -s TERM --wait 5s --escalate=SIGK"
  "vantrel --wa"
  "vantrel -n vtzshpr"
  "vantrel --name-filter=^vtzshpr"
  "vantrel --state=D"
  "vantrel --nslist=pid,n"
  "vantrel --gid=ro"
  "vantrel --newest --ol"
  "vantrel --tree="
  "vantrel -s TERM --ec"
)
# A process of a name of its own, for the name filters to offer.
cp "$(command -v sleep)" "$work/vtzshprobe"
"$work/vtzshprobe" 120 &
probe=$!
trap 'kill "$probe" 2>/dev/null; rm -rf "$work"' EXIT
printf '%s\n' "${lines[@]}" >"$work/lines"
cat >"$work/drive.zsh" <<'DRIVE'
zmodload zsh/zpty
work=$1
zpty z 'PS1="ZP> " zsh -f -i'
# Runs COMMAND and waits for the shell to print MARK and then its next prompt: the line
# editor sets the terminal up afresh for every line and may drop what was typed ahead, so
# nothing is typed before the prompt is back. The mark is typed in two halves, so that the
# echo of the typed command line does not match it.
run_and_wait() {
  local out
  zpty -w z "$1; print -r -- ${2[1,2]}''${2[3,-1]}"
  zpty -r z out "*$2*ZP> *" || exit 1
}
zpty -r z first "*ZP> *" || exit 1
run_and_wait "source $work/init.zsh" READY
n=0
for line in "${(@f)$(<$work/lines)}"; do
  n=$((n + 1))
  run_and_wait "VANTREL_OUT=$work/out.$n" SET$n
  # Type the line and a Tab, keep the line completion left, clear it, and run the mark.
  zpty -w -n z "$line"$'\t\C-t\C-u'
  run_and_wait : DONE$n
done
zpty -d z
DRIVE
timeout 60 zsh -f "$work/drive.zsh" "$work"
check "the interactive zsh answered every command line" test $? -eq 0

answer() { sort -u "$work/out.$1" 2>/dev/null | tr '\n' ' ' | sed 's/ $//'; }
expect() {
  local got
  got=$(answer "$1")
  [[ $got == "$2" ]] || { echo "  for '${lines[$1 - 1]}': got '$got', want '$2'" >&2; return 1; }
}

mapfile -t table < <(help_table "$bin")
all=() formats=""
for row in "${table[@]}"; do
  IFS=$'\t' read -r short long env def choices kind <<<"$row"
  all+=("--$long")
  [[ $short != - ]] && all+=("-$short")
  [[ $choices != - ]] && formats=${choices//|/ }
done
check "'-' offers exactly the options of the help screen" same_set "$(answer 1)" "${all[*]}"
check "'--no-' offers the four negating filters and --no-headers" \
  expect 2 "--no-cmd-filter --no-exe-filter --no-headers --no-name-filter --no-user-filter"
check "-f offers the formats of the help screen" same_set "$(answer 3)" "$formats"
check "--out-format=c offers cjson and cxml" expect 4 "cjson cxml"
check "-fc offers cjson and cxml" expect 5 "cjson cxml"
check "-s TE offers TERM" expect 6 "TERM"
check "-s SIGK offers SIGKILL" expect 7 "SIGKILL"
check "-s 3 offers 3, 30 and 31" expect 8 "3 30 31"
read -r -a signals <<<"$(answer 9)"
rejected=()
for s in "${signals[@]}"; do
  "$bin" -s "$s" -h >/dev/null 2>&1 || rejected+=("$s")
done
check "--signal= offers 101 signals, all of which the program accepts" \
  eval '((${#signals[@]} == 101 && ${#rejected[@]} == 0))'
check "-u ro offers root" eval '[[ " $(answer 10) " == *" root "* ]]'
check "nothing follows -v, which ends the run" expect 11 ""
check "--escalate=SIGK offers SIGKILL" expect 12 "SIGKILL"
line() { cat "$work/out.$1.line" 2>/dev/null; }
check "--wa inserts --wait=" test "$(line 13)" = "vantrel --wait="
check "-n inserts a running process's name anchored: \\^vtzshprobe\\\$" \
  test "$(line 14)" = 'vantrel -n \^vtzshprobe\$'
check "after a typed ^, --name-filter= completes the anchored name" \
  test "$(line 15)" = 'vantrel --name-filter=^vtzshprobe\$'
check "--state=D offers the run-state letters other than D" \
  same_set "$(answer 16)" "R S Z T t W X x K P I"
check "--nslist=pid,n offers net" expect 17 "net"
check "--gid=ro offers the group root" eval '[[ " $(answer 18) " == *" root "* ]]'
check "--newest leaves out --oldest" expect 19 ""
# The PIDs zsh's own _pids offers: those of the processes on its terminal.
check "--tree= offers process IDs" eval '[[ $(answer 20) =~ ^[0-9]+( [0-9]+)*$ ]]'
check "--ec inserts --echo" test "$(line 21)" = "vantrel -s TERM --echo "
finish
