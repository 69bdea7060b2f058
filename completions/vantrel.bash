# bash completion for vantrel                                    -*- shell-script -*-
#
# Installed as <datadir>/bash-completion/completions/vantrel, where bash-completion loads it
# on first use; it can also be sourced on its own, as it needs none of bash-completion's
# helpers. The option list follows the program's option table; tests/ops checks it against
# `vantrel --help`.

_vantrel_options='--version --detail --debug --out-format --out --out-mode --out-uid
  --out-gid --pid --min-age --max-age --name-filter --no-name-filter --exe-filter
  --no-exe-filter --cmd-filter --no-cmd-filter --user-filter --no-user-filter
  --force-allow-nonroot --force-allow-root --conns --signal --wait --escalate --reviewed
  --help'
_vantrel_short_options='-v -V -d -f -o -p -a -A -n -N -e -E -c -C -u -U -r -R -s -h'
_vantrel_formats='json cjson xml cxml yml toml'
# The names the program accepts for -s; aliases share a number (CHLD and CLD, ABRT and
# IOT, IO and POLL, SYS and UNUSED).
_vantrel_signal_names='HUP INT QUIT ILL TRAP ABRT IOT BUS FPE KILL USR1 SEGV USR2 PIPE
  ALRM TERM STKFLT CHLD CLD CONT STOP TSTP TTIN TTOU URG XCPU XFSZ VTALRM PROF WINCH IO
  POLL PWR SYS UNUSED'

# Signal candidates for the text typed so far: the names with and without SIG, and the
# numbers 1 to 31. The program takes names in any case, so a lower-case start gets
# lower-case names.
_vantrel_signals() {
  local cur=$1 name list=""
  for name in $_vantrel_signal_names; do
    list+=" $name SIG$name"
  done
  list+=" $(seq -s ' ' 1 31)"
  if [[ $cur == [[:lower:]]* ]]; then
    list=${list,,}
  fi
  compgen -W "$list" -- "$cur"
}

# Names of the running processes, as -n matches them. Names may hold blanks, so they are
# matched here rather than split by compgen -W.
_vantrel_process_names() {
  local f name
  local -A seen=()
  for f in /proc/[0-9]*/comm; do
    name=$(<"$f") 2>/dev/null || continue
    [[ -n $name && $name == "$1"* && -z ${seen[$name]-} ]] || continue
    seen[$name]=1
    printf '%s\n' "$name"
  done
}

# Whether option $1 takes a value.
_vantrel_takes_value() {
  case $1 in
    -[foanNeEcCuUps] | --out-format | --out | --out-mode | --out-uid | --out-gid | --pid | \
      --min-age | --max-age | --name-filter | --no-name-filter | --exe-filter | \
      --no-exe-filter | --cmd-filter | --no-cmd-filter | --user-filter | \
      --no-user-filter | --signal | --wait | --escalate | --reviewed) return 0 ;;
  esac
  return 1
}

# The values of option $1 that begin with $2, one a line.
_vantrel_values() {
  local cur=$2
  case $1 in
    -f | --out-format) compgen -W "$_vantrel_formats" -- "$cur" ;;
    -s | --signal | --escalate) _vantrel_signals "$cur" ;;
    -u | --user-filter | -U | --no-user-filter) compgen -u -- "$cur" ;;
    -n | --name-filter | -N | --no-name-filter) _vantrel_process_names "$cur" ;;
    -p | --pid) compgen -W "$(cd /proc && compgen -G '[0-9]*')" -- "$cur" ;;
    -o | --out | -e | --exe-filter | -E | --no-exe-filter | --reviewed) compgen -f -- "$cur" ;;
    --out-uid) compgen -W "$(cut -d: -f3 /etc/passwd 2>/dev/null)" -- "$cur" ;;
    --out-gid) compgen -W "$(cut -d: -f3 /etc/group 2>/dev/null)" -- "$cur" ;;
    --out-mode) compgen -W "0o600 0o640 0o644" -- "$cur" ;;
    # Durations (-a, -A, --wait) and command-line patterns: nothing sensible to offer.
  esac
}

_vantrel() {
  local cur prev cword=$COMP_CWORD
  local -a words=("${COMP_WORDS[@]}")
  cur=${words[cword]}
  prev=""
  ((cword > 0)) && prev=${words[cword - 1]}
  COMPREPLY=()

  # Every word after "--" is ignored by the program.
  local i
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && return 0
  done

  # The value of an option, which may be the next word (-f json), follow an "=" (-f=json,
  # --out-format=json) or, for a short option, be attached (-fjson). With "=" in
  # COMP_WORDBREAKS, as usual, bash splits "--out-format=js" into "--out-format", "=" and
  # "js", and readline replaces only the text after the "="; without it the whole word is
  # replaced, so the reply must repeat what stands before the value.
  local opt="" value="" keep=""
  if [[ $cur == = ]]; then
    opt=$prev
  elif [[ $prev == = ]] && ((cword > 1)); then
    opt=${words[cword - 2]} value=$cur
  elif [[ $cur == -?*=* ]]; then
    opt=${cur%%=*} value=${cur#*=} keep="$opt="
  elif [[ $cur == -[a-zA-Z]?* ]] && _vantrel_takes_value "${cur:0:2}"; then
    opt=${cur:0:2} value=${cur:2} keep=$opt
  elif [[ $prev == -* ]]; then
    opt=$prev value=$cur
  fi
  if [[ -n $opt ]] && _vantrel_takes_value "$opt"; then
    case $opt in
      -o | --out | -e | --exe-filter | -E | --no-exe-filter | --reviewed)
        compopt -o filenames 2>/dev/null
        ;;
    esac
    local line
    while IFS= read -r line; do
      COMPREPLY+=("$keep$line")
    done < <(_vantrel_values "$opt" "$value")
    return 0
  fi

  case $cur in
    --*) mapfile -t COMPREPLY < <(compgen -W "$_vantrel_options" -- "$cur") ;;
    -*) mapfile -t COMPREPLY < <(compgen -W "$_vantrel_short_options $_vantrel_options" -- "$cur") ;;
  esac
  return 0
}

complete -F _vantrel vantrel
