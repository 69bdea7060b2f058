#!/usr/bin/env bash
# `cmake --install` puts the program, its manual page and its completions where man, bash-
# completion and zsh look for them, under a private prefix and, through DESTDIR, under /usr
# and /usr/local as this system's tools know them. With --strip, as the README installs it,
# the program comes without its debug information.
#   install_test.sh /path/to/build-dir
set -uo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
cmake=${2:-cmake}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need man man-db
need gzip gzip
need readelf binutils

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# debug_sections FILE: the names of FILE's debug sections and symbol table, if any.
debug_sections() { readelf -S --wide "$1" | grep -oE '\.debug_[a-z_]+|\.symtab' | sort -u | xargs; }

# A private prefix, as an operator without root would install.
p=$work/prefix
"$cmake" --install "$build" --prefix "$p" --strip >"$work/install.log" 2>&1
check "cmake --install --strip succeeds under a private prefix" test $? -eq 0 ||
  cat "$work/install.log" >&2

check "the program is in bin and runs" eval '"$p/bin/vantrel" -v >/dev/null'
check "the program is executable by everyone" test "$(stat -c %a "$p/bin/vantrel")" = 755
check "--strip: the installed program has no debug information or symbol table" \
  test -z "$(debug_sections "$p/bin/vantrel")"
echo "program: $(stat -c %s "$build/vantrel") bytes built ($(debug_sections "$build/vantrel" |
  wc -w) debug sections), $(stat -c %s "$p/bin/vantrel") bytes installed with --strip"
for f in copyright changelog.gz; do
  check "share/doc/vantrel/$f is installed readable by everyone" \
    test "$(stat -c %a "$p/share/doc/vantrel/$f" 2>/dev/null)" = 644
done
check "the installed changelog is compressed" gzip -t "$p/share/doc/vantrel/changelog.gz"
page=$p/share/man/man1/vantrel.1.gz
check "the manual page is in share/man/man1, compressed" gzip -t "$page"
check "man finds the page in the prefix's share/man" \
  eval '[[ $(MANPATH="$p/share/man" man -w vantrel) == "$page" ]]'
check "the installed page renders" \
  eval 'grep -q "^NAME" <<<"$(MANWIDTH=80 man -l "$page" 2>/dev/null)"'
for f in "$page" "$p/share/bash-completion/completions/vantrel" \
  "$p/share/zsh/site-functions/_vantrel"; do
  check "${f#"$p"/} is installed readable by everyone" test "$(stat -c %a "$f" 2>/dev/null)" = 644
done

# bash-completion loads a command's completion from the folders of XDG_DATA_DIRS on first
# use; zsh's compinit registers what it finds in the fpath by its #compdef line.
if [ -r /usr/share/bash-completion/bash_completion ]; then
  check "bash-completion loads the installed completion on demand" \
    eval "[[ \$(XDG_DATA_DIRS='$p/share' bash --norc -c '
      source /usr/share/bash-completion/bash_completion
      __load_completion vantrel; complete -p vantrel' 2>&1) == *'-F _vantrel'* ]]"
else
  echo "note: bash-completion is not installed; its loader is not tried"
fi
if command -v zsh >/dev/null; then
  check "zsh's compinit registers the installed completion" \
    eval "[[ \$(zsh -f -c 'fpath=($p/share/zsh/site-functions \$fpath)
      autoload -Uz compinit && compinit -u -D && print -r -- \$_comps[vantrel]') == _vantrel ]]"
else
  echo "note: zsh is not installed; its compinit is not tried"
fi

# The system prefixes, staged with DESTDIR: each file must land where this system's tools
# search without any set-up.
for prefix in /usr /usr/local; do
  stage=$work/stage$prefix
  DESTDIR=$work/stage$prefix "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
  check "cmake --install succeeds with DESTDIR and the prefix $prefix" test $? -eq 0 ||
    cat "$work/install.log" >&2
  check "$prefix: the program is in $prefix/bin" test -x "$stage$prefix/bin/vantrel"
  check "$prefix: the page is in $prefix/share/man/man1" test -f "$stage$prefix/share/man/man1/vantrel.1.gz"
  bash_dir=$prefix/share/bash-completion/completions
  check "$prefix: the bash completion is in $bash_dir" test -f "$stage$bash_dir/vantrel"
  if [ "$prefix" = /usr ]; then logrotate_dir=/etc/logrotate.d; else logrotate_dir=$prefix/etc/logrotate.d; fi
  check "$prefix: the logrotate file is $logrotate_dir/vantrel" test -f "$stage$logrotate_dir/vantrel"
  mapfile -t zsh_files < <(cd "$stage" && find . -name _vantrel | sed 's/^\.//')
  check "$prefix: one zsh completion is installed" test "${#zsh_files[@]}" -eq 1
  if command -v zsh >/dev/null && ((${#zsh_files[@]} == 1)); then
    check "$prefix: the zsh completion (${zsh_files[0]}) is in this zsh's fpath" \
      eval "grep -qx '$(dirname "${zsh_files[0]}")' <<<\"\$(zsh -f -c 'print -l \$fpath')\""
  fi
done
if command -v pkg-config >/dev/null && pkg-config --exists bash-completion; then
  check "/usr: the bash completion folder is the one bash-completion names" \
    test "$(pkg-config --variable=completionsdir bash-completion)" = /usr/share/bash-completion/completions
fi
finish
