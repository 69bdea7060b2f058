#!/usr/bin/env bash
# Drives the bash completion as bash would on a Tab and checks its answers against the
# program: the options of its help screen, the six formats, the signal names (each of which
# the program must accept), numbers, users and process names.
#   bash_completion_test.sh /path/to/vantrel /path/to/vantrel.bash
set -uo pipefail
bin=${1:?usage: bash_completion_test.sh VANTREL COMPLETION}
completion=${2:?usage: bash_completion_test.sh VANTREL COMPLETION}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need python3 python3

# Loaded after bash-completion's own functions when they are installed, as in a user's
# shell; the completion needs none of them.
if [ -r /usr/share/bash-completion/bash_completion ]; then
  source /usr/share/bash-completion/bash_completion
fi
source "$completion"

# complete WORD...: the candidates for the last word, one a line, with the words split as
# bash splits a command line (an "=" is a word of its own).
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _vantrel vantrel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}"
}
answer() { complete_words "$@" | sort | tr '\n' ' ' | sed 's/ $//'; }
# expect "ANSWER" WORD...: the candidates are exactly ANSWER (sorted, blank-separated).
expect() {
  local want=$1 got
  shift
  got=$(answer "$@")
  [[ $got == "$want" ]] || { echo "  for '$*': got '$got', want '$want'" >&2; return 1; }
}

check "the completion is registered for vantrel" \
  eval '[[ $(complete -p vantrel) == *"-F _vantrel"* ]]'

mapfile -t table < <(help_table "$bin")
longs=() shorts=() formats=""
for row in "${table[@]}"; do
  IFS=$'\t' read -r short long env def choices kind <<<"$row"
  longs+=("--$long")
  [[ $short != - ]] && shorts+=("-$short")
  [[ $choices != - ]] && formats=${choices//|/ }
done
check "the help screen has options and the six formats" \
  eval '((${#longs[@]} >= 20)) && [[ $(wc -w <<<"$formats") -eq 6 ]]'

check "'--' offers exactly the long options of the help screen" \
  same_set "$(answer vantrel --)" "${longs[*]}"
check "'-' offers every short and long option" \
  same_set "$(answer vantrel -)" "${shorts[*]} ${longs[*]}"
check "'--no-' offers the four negating filters and --no-headers" \
  expect "--no-cmd-filter --no-exe-filter --no-headers --no-name-filter --no-user-filter" \
  vantrel --no-
check "'--co' offers --conns and --count" expect "--conns --count" vantrel --co

# Whether the completion takes the next word for a value must agree with the help screen,
# or a Tab after a flag would offer values, and one after a value option options.
wrong=()
for row in "${table[@]}"; do
  IFS=$'\t' read -r short long env def choices kind <<<"$row"
  if _vantrel_takes_value "--$long"; then [[ $kind == value ]]; else [[ $kind == flag ]]; fi ||
    wrong+=("--$long")
done
check "every option takes a value in the completion exactly when the help says so" \
  eval '((${#wrong[@]} == 0)) || { echo "  wrong: ${wrong[*]}" >&2; false; }'

check "-f offers the formats of the help screen" same_set "$(answer vantrel -f '')" "$formats"
check "--out-format=c offers cjson and cxml" expect "cjson cxml" vantrel --out-format = c
check "--out-format= offers the six formats" same_set "$(answer vantrel --out-format =)" "$formats"
check "-fc, the value attached, offers -fcjson and -fcxml" expect "-fcjson -fcxml" vantrel -fc
check "a format after other options" expect "json" vantrel -d -n x -f js

check "-s TE offers TERM" expect "TERM" vantrel -s TE
check "-s SIGTE offers SIGTERM" expect "SIGTERM" vantrel -s SIGTE
check "-s sigu offers the lower-case names" \
  expect "sigunused sigurg sigusr1 sigusr2" vantrel -s sigu
check "-s 3 offers 3, 30 and 31" expect "3 30 31" vantrel -s 3
check "--signal=CH offers CHLD" expect "CHLD" vantrel --signal = CH

mapfile -t signals < <(complete_words vantrel -s '')
names=() numbers=()
for s in "${signals[@]}"; do
  if [[ $s == [0-9]* ]]; then numbers+=("$s"); elif [[ $s != SIG* ]]; then names+=("$s"); fi
done
check "-s offers 35 names, each with and without SIG, and the numbers 1 to 31" \
  eval '((${#names[@]} == 35 && ${#signals[@]} == 101)) && same_set "${numbers[*]}" "$(seq 1 31)"'
rejected=()
for s in "${signals[@]}"; do
  "$bin" -s "$s" -h >/dev/null 2>&1 || rejected+=("$s")
done
check "the program accepts every signal the completion offers" \
  eval '((${#rejected[@]} == 0)) || { echo "  rejected: ${rejected[*]}" >&2; false; }'

check "-u ro offers root" eval '[[ " $(answer vantrel -u ro) " == *" root "* ]]'
check "-U offers the same users" same_set "$(answer vantrel -U '')" "$(compgen -u)"

# A process with a name of its own, for the name completion to find.
work=$(mktemp -d)
trap 'kill "$target" 2>/dev/null; rm -rf "$work"' EXIT
name="vtops$((RANDOM % 90000 + 10000))"
cp "$(command -v sleep)" "$work/$name"
"$work/$name" 60 &
target=$!
for _ in $(seq 100); do [[ $(cat "/proc/$target/comm" 2>/dev/null) == "$name" ]] && break; sleep 0.02; done
check "-n offers the name of a running process, anchored" expect "^$name\$" vantrel -n "${name:0:7}"
check "-n ^ offers the same after the typed anchor" expect "^$name\$" vantrel -n "^${name:0:7}"

# A process table of the test's own: a process that ended between the listing and the read
# (its comm a dangling link) is passed over without a word on standard error, and a name with
# regular-expression and shell characters comes escaped for both.
mkdir -p "$work/proc/12" "$work/proc/13" "$work/proc/14"
echo "vtng" >"$work/proc/12/comm"
ln -s "$work/proc/gone" "$work/proc/13/comm"
echo "vtng.x (y)" >"$work/proc/14/comm"
names_of() { _vantrel_proc=$work/proc complete_words vantrel -n "$1" 2>"$work/noise"; }
got=$(names_of vt | sort | tr '\n' ' ')
want="$(printf '%q' '^vtng\.x \(y\)$') ^vtng\$ "
check "-n in a table where a process ended: the names, nothing on standard error" \
  eval '[[ $got == "$want" && ! -s $work/noise ]] || { echo "  got: $got" >&2; false; }'
# shellcheck disable=SC2016  # the expression as the shell reads it back
check "-n: the escaped name, read back by the shell, is the expression of that name alone" \
  eval '[[ $(eval "printf %s $(names_of vtng. | head -1)") == '"'"'^vtng\.x \(y\)$'"'"' ]]'
check "-p offers the PID of a running process" \
  eval '[[ " $(answer vantrel -p "$target") " == *" $target "* ]]'

check "--parent and --tree offer the PID of a running process" \
  eval '[[ " $(answer vantrel --parent "$target") " == *" $target "* &&
          " $(answer vantrel --tree = "$target") " == *" $target "* ]]'
check "--pidfile completes file names" expect "$work/$name" vantrel --pidfile "$work/vt"

check "-o completes file names" expect "$work/$name" vantrel -o "$work/vt"
check "--reviewed completes file names" expect "$work/$name" vantrel --reviewed "$work/vt"
check "--escalate=KI offers KILL" expect "KILL" vantrel -s TERM --wait 5s --escalate = KI
check "a wait gets no candidates" expect "" vantrel -s TERM --wait ''
check "after --, nothing is an option any more" expect "" vantrel -- -f ''
check "a duration gets no candidates" expect "" vantrel -a ''

check "--uid ro and --ruid ro offer root" \
  eval '[[ " $(answer vantrel --uid ro) " == *" root "* && " $(answer vantrel --ruid ro) " == *" root "* ]]'
check "--gid offers the group names" same_set "$(answer vantrel --gid '')" "$(compgen -g)"
check "--state offers the twelve run-state letters" \
  same_set "$(answer vantrel --state '')" "R S D Z T t W X x K P I"
check "--state DZ offers DZ and each letter it lacks after it" \
  same_set "$(answer vantrel --state DZ)" "DZ DZR DZS DZT DZt DZW DZX DZx DZK DZP DZI"
check "--nslist=pid,n offers net after pid" expect "--nslist=pid,net" vantrel --nslist=pid,n
check "--nslist offers only the names not given yet" \
  same_set "$(answer vantrel --nslist = mnt,pid,)" \
  "mnt,pid,net mnt,pid,ipc mnt,pid,uts mnt,pid,user mnt,pid,cgroup"
check "a cgroup pattern gets no candidates" expect "" vantrel --cgroup ''
check "--ne offers --newest" expect "--newest" vantrel --ne
finish
