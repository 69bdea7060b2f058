#!/usr/bin/env bash
# -v and -V describe the build at hand. After a commit, an edit of a tracked file or its
# revert, a build without configuring again names the commit and the state of the tree
# that was built, with the time of that build, and rebuilds for it only the build strings
# and the program's link. A build with SOURCE_DATE_EPOCH and nothing changed rebuilds
# nothing. Runs in a copy of the source tree committed into a repository of its own, so
# that the real work tree and its repository are only read.
#   build_info_test.sh SOURCE_DIR [CMAKE] [GENERATOR]
set -uo pipefail
src=${1:?usage: build_info_test.sh SOURCE_DIR [CMAKE] [GENERATOR]}
cmake=${2:-cmake}
generator=${3:-Ninja}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need git git
need tar tar
git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1 || skip "$src is no git checkout"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir "$repo"

# The tree as it is now, uncommitted changes included; ignored files such as build folders
# stay behind.
(cd "$src" && git --no-optional-locks ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -C "$repo" -xf -
check "the source tree is copied" test -f "$repo/CMakeLists.txt" || finish

# git with no configuration of the host or the user.
g() {
  GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -C "$repo" \
    -c user.name="Build Test" -c user.email=build-test@example.org -c commit.gpgsign=false \
    -c init.defaultBranch=main "$@"
}
g init -q && g add -A && g commit -q -m base && g tag v1.2.3
check "the copy is a repository with the tag v1.2.3" test "$(g describe --tags)" = v1.2.3

bin=$repo/build/vantrel
# Unoptimised and without debug information: the fastest full build.
"$cmake" -S "$repo" -B "$repo/build" -G "$generator" -DVANTREL_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE= >"$work/configure.log" 2>&1
check "the copy configures" test $? -eq 0 || { cat "$work/configure.log" >&2; finish; }

# build: builds the program, keeps its log in $log, and the seconds it started and ended.
log=$work/build.log
build() {
  started=$(date +%s)
  "$cmake" --build "$repo/build" --target vantrel -j2 >"$log" 2>&1
  local status=$?
  ended=$(date +%s)
  return $status
}
# compiled: the objects the last build compiled, one per line.
compiled() { sed -n 's/.*Building CXX object \(.*\)$/\1/p' "$log"; }
# detail FIELD: the value of a line "FIELD: value" of -V.
detail() {
  local line
  "$bin" -V | while IFS= read -r line; do
    [[ $line == "$1: "* ]] && printf '%s\n' "${line#"$1: "}"
  done
}
# build_time: the build time of -V, in seconds since the epoch.
build_time() { date -u -d "$(detail "Build Time" | sed 's/ UTC$//')" +%s; }

build
check "the first build succeeds" test $? -eq 0 || { tail -40 "$log" >&2; finish; }
check "tagged and clean: -v is v1.2.3" test "$("$bin" -v)" = v1.2.3
check "tagged and clean: -V names the tag and a clean tree" \
  eval '[[ $(detail Version) == v1.2.3 && $(detail "Uncommitted/Unstaged Changes") == "no (clean build)" ]]'

# A commit. Nothing configures again; the build takes the new strings.
echo "one more line" >>"$repo/README.md"
g commit -q -am "a commit after the tag"
head=$(g rev-parse HEAD)
short=$(g rev-parse --short=7 HEAD)
build
check "the build after a commit succeeds" test $? -eq 0 || tail -40 "$log" >&2
check "the build after a commit does not configure again" eval '! grep -q "Re-running CMake" "$log"'
check "after a commit: -v is v1.2.3-$short+1" test "$("$bin" -v)" = "v1.2.3-$short+1"
check "after a commit: -V names the commit $head" test "$(detail "Commit Hash")" = "$head"
check "after a commit: -V counts one commit since the tag and a clean tree" \
  eval '[[ $(detail "# of Commits Since v1.2.3") == 1 &&
           $(detail "Uncommitted/Unstaged Changes") == "no (clean build)" ]]'
t=$(build_time)
check "after a commit: the build time is that of the build ($t in $started..$ended)" \
  eval '((started <= t && t <= ended))'
check "after a commit: only the build strings are compiled again" \
  eval '[[ $(compiled) == */build_strings.cc.o ]] || { compiled >&2; false; }'
check "after a commit: the program is linked again" grep -q "Linking CXX executable vantrel" "$log"

# An edit of a tracked file makes the tree dirty; undoing it makes it clean again.
echo "an uncommitted line" >>"$repo/README.md"
build
check "the build of a dirty tree succeeds" test $? -eq 0 || tail -40 "$log" >&2
check "dirty: -v is v1.2.3-$short+1.dirty" test "$("$bin" -v)" = "v1.2.3-$short+1.dirty"
check "dirty: -V says the tree had changes" \
  test "$(detail "Uncommitted/Unstaged Changes")" = "yes (dirty/monkeypatched build)"
check "dirty: only the build strings are compiled again" \
  eval '[[ $(compiled) == */build_strings.cc.o ]] || { compiled >&2; false; }'

g checkout -q -- README.md
build
check "reverted: -v is v1.2.3-$short+1 again" test "$("$bin" -v)" = "v1.2.3-$short+1"
check "reverted: -V says the tree was clean" \
  test "$(detail "Uncommitted/Unstaged Changes")" = "no (clean build)"

# The same commit, tree state and sources as the last build: the strings, the build time
# among them, stay as they were, so nothing is compiled or linked.
sum=$(sha256sum <"$bin")
t=$(build_time)
build
check "nothing changed: nothing is compiled or linked" \
  eval '! grep -q "Building CXX object\|Linking CXX" "$log" || { cat "$log" >&2; false; }'
check "nothing changed: the program and its build time are unchanged" \
  eval '[[ $(sha256sum <"$bin") == "$sum" && $(build_time) == "$t" ]]'

# SOURCE_DATE_EPOCH fixes the build time; with nothing else changed, the second build finds
# the same strings and neither compiles nor links.
SOURCE_DATE_EPOCH=1700000000 build
check "SOURCE_DATE_EPOCH sets the build time" test "$(build_time)" = 1700000000
sum=$(sha256sum <"$bin")
SOURCE_DATE_EPOCH=1700000000 build
check "the same strings again: nothing is compiled or linked" \
  eval '! grep -q "Building CXX object\|Linking CXX" "$log" || { cat "$log" >&2; false; }'
check "the same strings again: the program is unchanged" test "$(sha256sum <"$bin")" = "$sum"

# Without a release tag, the version is the project's own, the one its package carries, and
# the commits after it are those since project() last changed it.
version=$(sed -n 's/^project(vantrel VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
g tag -d v1.2.3 >/dev/null
build
check "untagged: -v is v$version with the one commit since the version was set" \
  test "$("$bin" -v)" = "v$version-$short+1"
sed -i 's/^project(vantrel VERSION [0-9.]* /project(vantrel VERSION 9.8.7 /' "$repo/CMakeLists.txt"
g commit -q -am "version 9.8.7"
build
check "untagged, the version just set: -v is v9.8.7" test "$("$bin" -v)" = v9.8.7
check "untagged, the version just set: -V names it" test "$(detail Version)" = v9.8.7
echo "a line after the version" >>"$repo/README.md"
g commit -q -am "a commit after the version"
build
check "untagged, a commit later: -v is v9.8.7-$(g rev-parse --short=7 HEAD)+1" \
  test "$("$bin" -v)" = "v9.8.7-$(g rev-parse --short=7 HEAD)+1"
g tag v9.9.0
build
check "a real tag wins over the project's version" test "$("$bin" -v)" = v9.9.0
finish
