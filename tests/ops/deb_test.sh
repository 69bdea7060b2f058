#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it as apt would take it: its control
# fields, its dependencies against the libraries the program really loads, its contents
# (a stripped program, the copyright file and the changelog), and what lintian says of it,
# which must be neither an error nor a warning. As root, it then installs the package with apt-get, runs it and removes it
# again, all inside a private mount namespace whose /usr, /etc and /var are throw-away
# overlays, so the host's system is never changed. A host that has the package installed
# already (any version) keeps it: inside the namespace it is purged first, so that what is
# checked is a fresh install of this package, and the host's own is compared before and after.
#   deb_test.sh /path/to/build-dir [/path/to/cpack]
set -uo pipefail
build=${1:?usage: deb_test.sh BUILD_DIR [CPACK]}
cpack=${2:-cpack}
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need dpkg-deb dpkg
need "$cpack" cmake
need man man-db
need lintian lintian
need dpkg-parsechangelog dpkg-dev
need readelf binutils
need logrotate logrotate

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1
check "cpack builds the package" test $? -eq 0 || cat "$work/cpack.log" >&2
debs=("$work"/out/vantrel_*.deb)
check "the package is one file named vantrel_<version>_<arch>.deb" \
  eval '((${#debs[@]} == 1)) && [ -f "${debs[0]}" ] &&
        [[ ${debs[0]##*/} == vantrel_*_$(dpkg --print-architecture).deb ]]'
deb=${debs[0]}
[ -f "$deb" ] || finish

field() { dpkg-deb -f "$deb" "$1"; }
check "Package is vantrel" test "$(field Package)" = vantrel
check "Architecture is this machine's" test "$(field Architecture)" = "$(dpkg --print-architecture)"
check "Version is set" test -n "$(field Version)"
check "Description is set" test -n "$(field Description)"
# The maintainer comes from one setting, which also names the contact of the copyright file
# and the changelog's signer.
maintainer=$(sed -n 's/^VANTREL_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")
check "Maintainer is the setting VANTREL_MAINTAINER ($maintainer)" \
  eval '[ -n "$maintainer" ] && [ "$(field Maintainer)" = "$maintainer" ]'
check "Maintainer is a name and an address off this host" \
  eval '[[ $(field Maintainer) =~ ^[^\<]*[^\<\ ]\ \<[^@]+@([^\>]+)\>$ ]] &&
        [[ ! ${BASH_REMATCH[1]} =~ (^|\.)(localhost|localdomain)$ ]]'
depends=$(field Depends)
echo "Depends: $depends"
check "Depends names libre2 and libyaml-0-2" \
  eval '[[ $depends == *libre2-* && $depends == *libyaml-0-2* ]]'

# Contents: the program, the page and the two completions, all under /usr, owned by root.
dpkg-deb -c "$deb" >"$work/contents"
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' "$work/contents" | sort)
want=$(sort <<'WANT'
-rwxr-xr-x root/root ./usr/bin/vantrel
-rw-r--r-- root/root ./usr/share/man/man1/vantrel.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/vantrel-procps.1.gz
lrwxrwxrwx root/root ./usr/lib/vantrel/procps/pgrep
lrwxrwxrwx root/root ./usr/lib/vantrel/procps/pkill
lrwxrwxrwx root/root ./usr/lib/vantrel/procps/pidwait
-rw-r--r-- root/root ./usr/share/bash-completion/completions/vantrel
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_vantrel
-rw-r--r-- root/root ./usr/share/doc/vantrel/copyright
-rw-r--r-- root/root ./usr/share/doc/vantrel/changelog.gz
-rw-r--r-- root/root ./etc/logrotate.d/vantrel
WANT
)
check "the package holds exactly the program, its pages, the links of its front end, its completions, copyright, changelog and logrotate file" \
  eval '[[ $files == "$want" ]] || { echo "$files" >&2; false; }'
check "nothing in the package lies outside /usr but its logrotate file" \
  eval '! awk "{print \$6}" "$work/contents" | grep -v "^\./usr/\|^\./$\|^\./etc/$\|^\./etc/logrotate\.d/"'

# The unpacked program runs, and every library it loads comes from a package it depends
# on (the C library's own loader aside).
dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin/vantrel
check "the packaged program runs" eval '"$bin" -v >/dev/null && [[ $("$bin" --help) == Usage:* ]]'
# The version grows with every commit: past the commit that set the project's version, it
# carries the count of commits since and the hash, as the program's own version text names
# them (v0.1.0-<hash>+<count>), so that each build of a new commit sorts above the last.
short=$("$bin" -v)
version=$(field Version)
if [[ $short =~ ^v([0-9]+\.[0-9]+\.[0-9]+)-([0-9a-f]{7})\+([0-9]+) ]] && ((BASH_REMATCH[3] > 0)); then
  want_version="${BASH_REMATCH[1]}+git${BASH_REMATCH[3]}.${BASH_REMATCH[2]}"
  previous="${BASH_REMATCH[1]}+git$((BASH_REMATCH[3] - 1)).fffffff"
else
  want_version=${short#v} want_version=${want_version%%-*} previous=0
fi
check "Version ($version) is that of the commit the program names ($short)" \
  test "$version" = "$want_version"
check "Version sorts above that of the commit before ($previous)" \
  dpkg --compare-versions "$version" gt "$previous"
links=$work/root/usr/lib/vantrel/procps
# front_end_links: each link reaches the program and runs as its tool; none lies on the PATH.
front_end_links() {
  local t
  for t in pgrep pkill pidwait; do
    [ "$(readlink "$links/$t")" = ../../../bin/vantrel ] || return 1
    [[ $("$links/$t" -V) == "$t from vantrel "* ]] || return 1
    [ ! -e "$work/root/usr/bin/$t" ] || return 1
  done
}
check "the packaged links reach the program, each as its tool, and none lies on the PATH" \
  front_end_links
# The package names of Depends, without versions or alternatives' separators.
read -r -a depended <<<"$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}' | tr '\n' ' ')"
missing=()
while read -r lib; do
  owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")" 2>/dev/null)
  pkg=${owner%%:*}
  [[ -n $pkg ]] || { missing+=("$lib(no package)"); continue; }
  in_list "$pkg" "${depended[@]}" || missing+=("$pkg")
done < <(ldd "$bin" | awk '/=> \// {print $3}')
check "Depends names the package of every library the program loads" \
  eval '((${#missing[@]} == 0)) || { echo "  not depended on: ${missing[*]}" >&2; false; }'
renders_cleanly() {  # renders_cleanly PAGE...: man warns of nothing in any of them
  local p
  for p in "$@"; do
    [ -z "$(MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null)" ] || return 1
  done
}
check "the packaged pages render without warnings" \
  renders_cleanly "$work/root/usr/share/man/man1/"{vantrel,vantrel-procps}.1.gz
# The hardening of a release build: position-independent, fully read-only relocations with
# immediate binding, and the C library's checked calls. Debug builds, the sanitizer builds
# among them, are not hardened, and a package of one is checked for the rest only.
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
hardened=false
[[ $build_type =~ ^(Release|RelWithDebInfo|MinSizeRel)$ ]] && hardened=true
# readelf's whole output is read first: grep -q would stop reading at its match, and under
# pipefail the readelf it leaves behind fails the check by SIGPIPE.
header=$(readelf -h "$bin" 2>&1)
dynamic=$(readelf -d "$bin" 2>&1)
segments=$(readelf -l "$bin" 2>&1)
dynsyms=$(readelf --dyn-syms --wide "$bin" 2>&1)
check "the packaged program is position-independent (PIE)" \
  grep -q "Type:[[:space:]]*DYN" <<<"$header"
if $hardened; then
  check "the packaged program binds immediately under full RELRO (BIND_NOW, GNU_RELRO)" \
    eval 'grep -Eq "\(BIND_NOW\)|\(FLAGS\).*BIND_NOW" <<<"$dynamic" &&
          grep -q GNU_RELRO <<<"$segments"'
  check "the packaged program calls the C library's fortified functions" \
    grep -Eq "__[a-z_]+_chk@" <<<"$dynsyms"
else
  echo "note: a $build_type build is not hardened; its hardening is not checked"
fi
check "the packaged program carries no debug information or symbol table" \
  eval '! readelf -S --wide "$bin" | grep -E "\.debug_|\.symtab" >&2'
doc=$work/root/usr/share/doc/vantrel
check "the copyright file is machine-readable and names the maintainer as contact" \
  eval 'head -1 "$doc/copyright" | grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$" &&
        grep -qxF "Upstream-Contact: $maintainer" "$doc/copyright"'
check "the copyright file licenses the project under Apache-2.0, pointing at Debian's copy" \
  eval 'grep -qx "License: Apache-2.0" "$doc/copyright" &&
        grep -qF "/usr/share/common-licenses/Apache-2.0" "$doc/copyright" &&
        grep -qx "Copyright: [0-9-]* The Vantrel authors" "$doc/copyright"'
dpkg-deb -e "$deb" "$work/control"
check "the logrotate file is a conffile, so dpkg keeps an operator's changes" \
  grep -qx /etc/logrotate.d/vantrel "$work/control/conffiles"
# logrotate reads the file as it would from /etc/logrotate.d, with a state file of its own:
# -d only reports what it would do, and fails on a file it cannot parse.
logrotate_conf=$work/root/etc/logrotate.d/vantrel
check "logrotate takes the packaged file: weekly, 8 rotations, compressed, root's 0600" \
  eval 'logrotate -d -s "$work/logrotate.state" "$logrotate_conf" >"$work/logrotate.out" 2>&1 &&
        ! grep -qi "error" "$work/logrotate.out" &&
        grep -qw weekly "$logrotate_conf" && grep -qx "[[:space:]]*rotate 8" "$logrotate_conf" &&
        grep -qw compress "$logrotate_conf" && grep -qw missingok "$logrotate_conf" &&
        grep -qw notifempty "$logrotate_conf" &&
        grep -qx "[[:space:]]*create 0600 root root" "$logrotate_conf" ||
        { cat "$work/logrotate.out" >&2; false; }'
zcat "$doc/changelog.gz" >"$work/changelog" 2>/dev/null
check "the changelog's newest entry is this version, signed by the maintainer" \
  eval '[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(field Version)" ] &&
        [ "$(dpkg-parsechangelog -l "$work/changelog" -S Maintainer)" = "$maintainer" ]'

# lintian, Debian's own package checker: no error and no warning. Kept at the information
# level, which lintian shows but does not count against a package:
#   binary-has-unneeded-section .comment: the compiler's version note; CPack strips with
#     plain strip, which keeps it.
#   spelling-error-in-binary: words that lintian finds in machine code.
# Its hardening notes are gone with the release build's flags, and must stay gone.
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.out" 2>&1
status=$?
grep -v "running with root privileges" "$work/lintian.out"
check "lintian finds no error and no warning" test "$status" -eq 0
if $hardened; then
  check "lintian finds nothing to say of the program's hardening" \
    eval '! grep -q "hardening-" "$work/lintian.out"'
fi

# A real install, in a namespace of its own.
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v unshare >/dev/null; then
  echo "note: not root or no apt-get/unshare: the package is not installed for real"
  finish
fi
cp "$deb" "$work/pkg.deb"
# What the host has of the package, whether or not it is installed: its state in dpkg's
# database and the files it puts in place.
host_state() {
  dpkg-query -W -f='${Status} ${Version}\n' vantrel 2>/dev/null
  local f
  for f in /usr/bin/vantrel /usr/share/man/man1/vantrel.1.gz \
    /usr/share/bash-completion/completions/vantrel /usr/share/zsh/vendor-completions/_vantrel \
    /etc/logrotate.d/vantrel; do
    if [ -e "$f" ]; then echo "$f $(stat -c '%i %s %Y %a' "$f") $(sha256sum <"$f")"; fi
  done
}
before=$(host_state)
cat >"$work/install.sh" <<'INSTALL'
set -u
work=$1
mount -t tmpfs tmpfs "$work/ovl" || exit 77
for d in usr etc var; do
  mkdir -p "$work/ovl/$d/upper" "$work/ovl/$d/work"
  mount -t overlay overlay \
    -o "lowerdir=/$d,upperdir=$work/ovl/$d/upper,workdir=$work/ovl/$d/work" "/$d" || exit 77
done
cd "$work"
export DEBIAN_FRONTEND=noninteractive
# The host's own package, in the overlays only: apt-get would take a package of the same
# version for installed already, and leave the host's files in place.
if dpkg-query -W vantrel >/dev/null 2>&1; then
  dpkg --purge vantrel >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
fi
apt-get install -y ./pkg.deb >>"$work/apt.log" 2>&1 || { cat "$work/apt.log"; exit 1; }
echo "installed: $(dpkg-query -W -f='${Status}' vantrel)"
echo "version: $(dpkg-query -W -f='${Version}' vantrel)"
echo "command: $(command -v vantrel)"
vantrel -v >/dev/null && echo "runs: yes"
echo "man: $(man -w vantrel)"
XDG_DATA_DIRS=/usr/share bash --norc -c 'source /usr/share/bash-completion/bash_completion 2>/dev/null
  __load_completion vantrel 2>/dev/null && complete -p vantrel' | sed 's/^/bash: /'
command -v zsh >/dev/null &&
  zsh -f -c 'autoload -Uz compinit && compinit -u -D && print -r -- "zsh: $_comps[vantrel]"'
apt-get remove -y vantrel >>"$work/apt.log" 2>&1 && [ ! -e /usr/bin/vantrel ] && echo "removed: yes"
INSTALL
mkdir -p "$work/ovl"
unshare --mount --propagation private bash "$work/install.sh" "$work" >"$work/result" 2>&1
status=$?
if ((status == 77)); then
  echo "note: no overlay mounts here: the package is not installed for real"
  finish
fi
cat "$work/result"
result=$(<"$work/result")
check "apt-get installs the package" grep -q "^installed: install ok installed" <<<"$result"
check "the version installed is the package's" grep -qxF "version: $(field Version)" <<<"$result"
check "the installed program is /usr/bin/vantrel and runs" \
  eval 'grep -q "^command: /usr/bin/vantrel$" <<<"$result" && grep -q "^runs: yes" <<<"$result"'
# Slim images tell dpkg to leave manual pages out; there is then nothing for man to find.
if grep -rqs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
  echo "note: dpkg here excludes /usr/share/man; the installed page is not looked for"
else
  check "man finds the installed page" grep -q "^man: /usr/share/man/man1/vantrel.1.gz$" <<<"$result"
fi
if [ -r /usr/share/bash-completion/bash_completion ]; then
  check "bash-completion loads the installed completion" grep -q "^bash: .*-F _vantrel" <<<"$result"
fi
if command -v zsh >/dev/null; then
  check "zsh registers the installed completion" grep -q "^zsh: _vantrel$" <<<"$result"
fi
check "apt-get removes the package again" grep -q "^removed: yes" <<<"$result"
check "the host's system is untouched" \
  eval '[ "$(host_state)" = "$before" ] || { diff <(echo "$before") <(host_state) >&2; false; }'
finish
