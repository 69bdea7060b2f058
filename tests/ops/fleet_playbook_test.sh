#!/usr/bin/env bash
# Runs the fleet dry-run playbook against localhost, as Ansible would run it on a host, and
# parses the reports it collects. Vantrel runs inside isolated.sh, with a process table and
# log destinations of its own, next to one process owned by nobody that its filters select;
# the dry run signals nothing in any case. The signalling playbook is only syntax-checked.
#   fleet_playbook_test.sh /path/to/vantrel /path/to/examples
set -uo pipefail
bin=$(readlink -f "${1:?usage: fleet_playbook_test.sh VANTREL EXAMPLES_DIR}")
examples=$(cd "${2:?usage: fleet_playbook_test.sh VANTREL EXAMPLES_DIR}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need ansible-playbook ansible-core
need python3 python3
isolated=$(cd "$ops_dir/../e2e" && pwd)/isolated.sh
[ "$(id -u)" -eq 0 ] || skip "needs root for the private namespaces of isolated.sh"

work=$(mktemp -d)
# isolated.sh lays an empty /tmp over the namespace (and /run, /var/log, /root): the program
# and the launcher run from a copy under /var/tmp, which stays visible wherever the tree is.
inside=$(mktemp -d -p /var/tmp vantrel-fleet.XXXXXX)
trap 'rm -rf "$work" "$inside"' EXIT
cp "$bin" "$inside/vantrel"
cp "$ops_dir/fleet_target.sh" "$inside/"

# Ansible keeps its state, temporary files and settings in the scratch folder, and its
# modules do not log their invocations to the host's syslog or journal.
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible-home
export ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_REMOTE_TEMP=$work/ansible-remote-tmp
export ANSIBLE_NO_TARGET_SYSLOG=True ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=False
export ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_STDOUT_CALLBACK=default
: >"$ANSIBLE_CONFIG"
echo "localhost ansible_connection=local ansible_python_interpreter=$(command -v python3)" \
  >"$work/inventory.ini"

name="vtf$((RANDOM % 90000 + 10000))"
cat >"$work/vars.json" <<VARS
{
  "vantrel_become": false,
  "vantrel_bin": "$inside/vantrel",
  "vantrel_launcher": ["$isolated", "$inside/fleet_target.sh", "$name"],
  "vantrel_filters": ["-n", "^$name\$", "-u", "^nobody\$"],
  "vantrel_report_dir": "$work/reports"
}
VARS

check "the signalling playbook passes Ansible's syntax check" \
  ansible-playbook -i "$work/inventory.ini" --syntax-check "$examples/vantrel-signal.yml"

(cd "$work" && timeout 240 ansible-playbook -i inventory.ini -e "@vars.json" \
  "$examples/vantrel-dry-run.yml") >"$work/play.log" 2>&1
status=$?
check "the dry-run playbook succeeds on localhost" test "$status" -eq 0
((status == 0)) || cat "$work/play.log" >&2

check "the playbook shows the selected process" grep -q "1 processes: $name (PID [0-9]*)" "$work/play.log"

python3 - "$work/reports" "$name" >"$work/parse.out" <<'PY'
import json, sys
folder, name = sys.argv[1:3]
host = json.load(open(f"{folder}/localhost.json"))
fleet = json.load(open(f"{folder}/fleet.json"))
f = host["filter"]
assert f["sig"] is None, "a signal in the dry run's report"
assert f["name_excl_re"] == f"^{name}$" and f["usr_excl_re"] == "^nobody$", f
procs = host["processes"]
assert isinstance(procs, list) and len(procs) == 1, procs
p = procs[0]
assert p["name"] == name and p["bin"] == f"/tmp/{name}", p
assert p["uids"]["euid"] == 65534 and p["uids"]["ruid"] == 65534, p["uids"]
assert list(fleet) == ["localhost"] and fleet["localhost"] == host, "fleet.json differs"
print(f"{name} PID {p['pid']} euid {p['uids']['euid']}")
PY
check "the collected reports parse as JSON and hold the one process, no signal" \
  test $? -eq 0
cat "$work/parse.out"

# The playbook's refusal of a signal among the filters comes before anything runs.
cat >"$work/signal-vars.json" <<VARS
{"vantrel_become": false, "vantrel_bin": "/bin/false", "vantrel_report_dir": "$work/refused",
 "vantrel_filters": ["-n", "^$name\$", "-ds", "TERM"]}
VARS
(cd "$work" && ansible-playbook -i inventory.ini -e "@signal-vars.json" \
  "$examples/vantrel-dry-run.yml") >"$work/refused.log" 2>&1
check "the playbook refuses -s hidden in the filters" \
  eval '! [ -e "$work/refused" ] && grep -q "never signals" "$work/refused.log"'
finish
