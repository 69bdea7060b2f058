# bash completion for vantrel                                    -*- shell-script -*-
#
# Installed as <datadir>/bash-completion/completions/vantrel, where bash-completion loads it
# on first use; it can also be sourced on its own, as it needs none of bash-completion's
# helpers. The option list follows the program's option table; tests/ops checks it against
# `vantrel --help`.

_vantrel_options='--version --detail --debug --out-format --out --out-mode --out-uid
  --out-gid --pid --min-age --max-age --name-filter --no-name-filter --exe-filter
  --no-exe-filter --cmd-filter --no-cmd-filter --user-filter --no-user-filter
  --force-allow-nonroot --force-allow-root --conns --signal --parent --tree --pgroup
  --session --terminal --uid --ruid --gid --state --cgroup --unit --ns --nslist --newest
  --oldest --pidfile --all --require-match --list --no-headers --count --pids --delimiter
  --echo --wait --escalate --escalate-wait --reviewed --help'
_vantrel_short_options='-v -V -d -f -o -p -a -A -n -N -e -E -c -C -u -U -r -R -s -h'
_vantrel_formats='json cjson xml cxml yml toml'
_vantrel_state_letters='R S D Z T t W X x K P I'
_vantrel_namespaces='pid mnt net ipc uts user cgroup'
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

# The process file system the names are read from.
_vantrel_proc=/proc

# Names of the running processes that begin with $1 (after a "^" typed already), each as the
# expression that selects that name alone: -n searches anywhere in the name, so a bare
# "nginx" would also select nginx-exporter. The name's regular-expression characters are
# escaped, and an expression that the shell would change is quoted for it (^nginx$ stays as
# it is). Names may hold blanks, so they are matched here rather than split by compgen -W. A
# process that ends while the names are read is passed over without a word.
_vantrel_process_names() {
  local f name expr prefix=${1#^}
  prefix=${prefix//\\/}
  local -A seen=()
  for f in "$_vantrel_proc"/[0-9]*/comm; do
    { IFS= read -r name <"$f"; } 2>/dev/null || continue
    [[ -n $name && $name == "$prefix"* && -z ${seen[$name]-} ]] || continue
    seen[$name]=1
    expr="^$(_vantrel_regex_quote "$name")\$"
    if [[ $expr == '^'*([[:alnum:]_.:@%+,=/-])'$' ]]; then
      printf '%s\n' "$expr"
    else
      printf '%q\n' "$expr"
    fi
  done
}

# $1 with every character that a regular expression gives a meaning escaped.
_vantrel_regex_quote() {
  local text=$1 out="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case $c in
      [][\\.^\$\|?*+\(\)\{\}]) out+="\\$c" ;;
      *) out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

# --state takes several letters in one word: the word so far, and it followed by each
# letter it does not hold yet.
_vantrel_states() {
  local cur=$1 letter
  [[ -n $cur ]] && printf '%s\n' "$cur"
  for letter in $_vantrel_state_letters; do
    [[ $cur == *"$letter"* ]] || printf '%s\n' "$cur$letter"
  done
}

# --nslist takes names separated by commas: the names not given yet that begin with what
# follows the last comma, each after what precedes it.
_vantrel_namespace_list() {
  local cur=$1 head="" last=$1 name
  if [[ $cur == *,* ]]; then
    head=${cur%,*}, last=${cur##*,}
  fi
  for name in $_vantrel_namespaces; do
    [[ $name == "$last"* && ,$head != *",$name,"* ]] && printf '%s\n' "$head$name"
  done
}

# The terminals that exist now, named as --terminal takes them.
_vantrel_terminals() {
  local t
  for t in /dev/pts/[0-9]* /dev/tty[0-9]* /dev/ttyS[0-9]*; do
    [[ -e $t && ${t#/dev/} == "$1"* ]] && printf '%s\n' "${t#/dev/}"
  done
}

# The units systemd knows, when it runs: one call to it, made only for --unit.
_vantrel_units() {
  [[ -d /run/systemd/system ]] && command -v systemctl >/dev/null 2>&1 || return 0
  systemctl list-units --all --plain --no-legend --no-pager --type=service,scope,socket \
    2>/dev/null | while read -r unit _; do
    [[ $unit == "$1"* ]] && printf '%s\n' "$unit"
  done
}

# Whether option $1 takes a value.
_vantrel_takes_value() {
  case $1 in
    -[foanNeEcCuUps] | --out-format | --out | --out-mode | --out-uid | --out-gid | --pid | \
      --min-age | --max-age | --name-filter | --no-name-filter | --exe-filter | \
      --no-exe-filter | --cmd-filter | --no-cmd-filter | --user-filter | \
      --no-user-filter | --signal | --parent | --tree | --pgroup | --session | --terminal | \
      --uid | --ruid | --gid | --state | --cgroup | --unit | --ns | --nslist | --pidfile | \
      --delimiter | --wait | --escalate | --escalate-wait | --reviewed) return 0 ;;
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
    -p | --pid | --parent | --tree | --pgroup | --session)
      compgen -W "$(cd /proc && compgen -G '[0-9]*')" -- "$cur"
      ;;
    # A PID, or a namespace file once the value holds a "/".
    --ns)
      if [[ $cur == */* ]]; then
        compgen -f -- "$cur"
      else
        compgen -W "$(cd /proc && compgen -G '[0-9]*')" -- "$cur"
      fi
      ;;
    -o | --out | -e | --exe-filter | -E | --no-exe-filter | --reviewed | --pidfile)
      compgen -f -- "$cur"
      ;;
    --uid | --ruid) compgen -u -- "$cur" ;;
    --gid) compgen -g -- "$cur" ;;
    --terminal) _vantrel_terminals "$cur" ;;
    --state) _vantrel_states "$cur" ;;
    --nslist) _vantrel_namespace_list "$cur" ;;
    --unit) _vantrel_units "$cur" ;;
    --out-uid) compgen -W "$(cut -d: -f3 /etc/passwd 2>/dev/null)" -- "$cur" ;;
    --out-gid) compgen -W "$(cut -d: -f3 /etc/group 2>/dev/null)" -- "$cur" ;;
    --out-mode) compgen -W "0o600 0o640 0o644" -- "$cur" ;;
    --delimiter) compgen -W ", :" -- "$cur" ;;
    # Durations (-a, -A, --wait, --escalate-wait) and patterns (-c, -C, --cgroup): nothing
    # sensible to offer.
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
      -o | --out | -e | --exe-filter | -E | --no-exe-filter | --reviewed | --pidfile)
        compopt -o filenames 2>/dev/null
        ;;
      --ns) [[ $value == */* ]] && compopt -o filenames 2>/dev/null ;;
      # Their values grow letter by letter and name by name: no blank after a candidate.
      --state | --nslist) compopt -o nospace 2>/dev/null ;;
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
