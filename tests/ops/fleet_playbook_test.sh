#!/usr/bin/env bash
# Runs the fleet playbooks against localhost, as Ansible would run them on a host: the dry
# run, whose reports it parses, and then the signal run after that review. Vantrel runs inside
# one private namespace made by isolated.sh, with a process table and log destinations of its
# own, next to one process owned by nobody that its filters select; a second such process,
# started after the review, must survive the signal run.
#   fleet_playbook_test.sh /path/to/vantrel /path/to/examples
set -uo pipefail
bin=$(readlink -f "${1:?usage: fleet_playbook_test.sh VANTREL EXAMPLES_DIR}")
examples=$(cd "${2:?usage: fleet_playbook_test.sh VANTREL EXAMPLES_DIR}" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need ansible-playbook ansible-core
need python3 python3
need nsenter util-linux

# The playbooks start the program with every variable it reads cleared, so that only the
# filters select: each list must name exactly the variables of the help screen.
help_vars=$(help_table "$bin" | cut -f3 | grep -vx -- - | tr '\n' ' ')
for playbook in vantrel-dry-run.yml vantrel-signal.yml; do
  listed=$(python3 -c 'import sys, yaml
print(" ".join(yaml.safe_load(open(sys.argv[1]))[0]["vars"]["vantrel_env_names"]))' \
    "$examples/$playbook")
  check "$playbook clears exactly the variables of the help screen" \
    same_set "$listed" "$help_vars"
done
isolated=$(cd "$ops_dir/../e2e" && pwd)/isolated.sh
[ "$(id -u)" -eq 0 ] || skip "needs root for the private namespaces of isolated.sh"

work=$(mktemp -d)
# isolated.sh lays an empty /tmp over the namespace (and /run, /var/log, /root): the program
# and the launcher run from a copy under /var/tmp, which stays visible wherever the tree is.
inside=$(mktemp -d -p /var/tmp vantrel-fleet.XXXXXX)
ns_init=""
cleanup() {
  # The namespace's first process takes every other one in it along.
  [ -n "$ns_init" ] && kill -KILL "$ns_init" 2>/dev/null
  [ -n "${iso:-}" ] && wait "$iso" 2>/dev/null
  rm -rf "$work" "$inside"
}
trap cleanup EXIT
cp "$bin" "$inside/vantrel"
cp "$ops_dir/fleet_target.sh" "$inside/"

# The "host": one namespace for every run of Vantrel, which the playbooks enter through
# their launcher. fleet_target.sh starts the process owned by nobody and then becomes a
# sleep that keeps the namespace; the host numbers it as the child of isolated.sh's unshare.
name="vtf$((RANDOM % 90000 + 10000))"
"$isolated" "$inside/fleet_target.sh" "$name" sleep 900 &
iso=$!
for _ in $(seq 200); do
  unshare_pid=$(pgrep -P "$iso" -x unshare) && ns_init=$(pgrep -P "$unshare_pid" -x sleep) &&
    break
  ns_init=""
  sleep 0.05
done
[ -n "$ns_init" ] || { echo "FAIL: the private namespace did not come up" >&2; exit 1; }
enter=(nsenter --target "$ns_init" --pid --mount --)
# named_pids: the PIDs, as the namespace numbers them, of its live processes named $name.
named_pids() {
  "${enter[@]}" sh -c 'for s in /proc/[0-9]*/stat; do read -r p c st rest < "$s" 2>/dev/null &&
    [ "$c" = "($1)" ] && [ "$st" != Z ] && echo "$p"; done | sort -n' sh "$name"
}

# Ansible keeps its state, temporary files and settings in the scratch folder, and its
# modules do not log their invocations to the host's syslog or journal.
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_HOME=$work/ansible-home
export ANSIBLE_LOCAL_TEMP=$work/ansible-tmp ANSIBLE_REMOTE_TEMP=$work/ansible-remote-tmp
export ANSIBLE_NO_TARGET_SYSLOG=True ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=False
export ANSIBLE_HOST_KEY_CHECKING=False ANSIBLE_STDOUT_CALLBACK=default
: >"$ANSIBLE_CONFIG"
echo "localhost ansible_connection=local ansible_python_interpreter=$(command -v python3)" \
  >"$work/inventory.ini"

launcher=$(printf '"%s", ' "${enter[@]}")
cat >"$work/vars.json" <<VARS
{
  "vantrel_become": false,
  "vantrel_bin": "$inside/vantrel",
  "vantrel_launcher": [${launcher%, }],
  "vantrel_filters": ["-n", "^$name\$", "-u", "^nobody\$"],
  "vantrel_report_dir": "$work/reports",
  "vantrel_host_dir": "$inside"
}
VARS

check "the signalling playbook passes Ansible's syntax check" \
  ansible-playbook -i "$work/inventory.ini" --syntax-check "$examples/vantrel-signal.yml"

# The install playbook under --check: it succeeds and changes nothing, the copy of the
# package not made and apt not asked about a file that is not there.
echo "not a package" >"$work/vantrel_0_all.deb"
(cd "$work" && timeout 240 ansible-playbook --check -i inventory.ini -e vantrel_become=false \
  -e "vantrel_deb=$work/vantrel_0_all.deb" -e "vantrel_deb_dest=$work/copied.deb" \
  "$examples/vantrel-install.yml") >"$work/install.log" 2>&1
status=$?
check "the install playbook succeeds under --check" test "$status" -eq 0 ||
  cat "$work/install.log" >&2
check "the install playbook under --check copies nothing" test ! -e "$work/copied.deb"

(cd "$work" && timeout 240 ansible-playbook -i inventory.ini -e "@vars.json" \
  "$examples/vantrel-dry-run.yml") >"$work/play.log" 2>&1
status=$?
check "the dry-run playbook succeeds on localhost" test "$status" -eq 0
((status == 0)) || cat "$work/play.log" >&2

check "the playbook shows the selected process, and that root's were left out" \
  grep -q "1 process: $name (PID [0-9]*); processes owned by root were left out (add -R to the filters to include them)" \
  "$work/play.log"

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

# The signal run after that review, without the question. A second process of the same name
# and owner, started after the review, is selected by the filters but not by the review.
reviewed_pid=$(named_pids)
"${enter[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups "/tmp/$name" 300 &
late_launcher=$!
for _ in $(seq 200); do [ "$(named_pids | wc -l)" -eq 2 ] && break; sleep 0.02; done
late_pid=$(named_pids | grep -vx "$reviewed_pid")
check "a second process runs beside the reviewed one" test -n "$late_pid"

(cd "$work" && timeout 240 ansible-playbook -i inventory.ini -e "@vars.json" \
  -e vantrel_signal=TERM -e vantrel_confirm=false "$examples/vantrel-signal.yml") \
  >"$work/signal.log" 2>&1
status=$?
check "the signal playbook succeeds on localhost" test "$status" -eq 0
((status == 0)) || cat "$work/signal.log" >&2
check "the playbook shows what it will signal" \
  grep -q "TERM to 1 of the 1 reviewed process: $name (PID $reviewed_pid)" "$work/signal.log"
for _ in $(seq 250); do [ "$(named_pids)" = "$late_pid" ] && break; sleep 0.02; done
check "the reviewed process ended, the one started after the review runs on" \
  test "$(named_pids)" = "$late_pid"
check "the host's copy of the reviewed report is gone" \
  eval '[ -z "$(find "$inside" -name "vantrel-reviewed.*")" ]'
python3 - "$work/reports" "$reviewed_pid" "$inside" >"$work/signalled.out" <<'PY'
import json, sys
folder, pid, host_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
done = json.load(open(f"{folder}/localhost.signalled.json"))
f = done["filter"]
assert f["sig"] == 15, f
assert f["reviewed"].startswith(host_dir + "/vantrel-reviewed."), f
assert [p["pid"] for p in done["processes"]] == [pid], done["processes"]
print(f"signalled PID {pid} with the review {f['reviewed']}")
PY
check "the collected report of the signal run lists the reviewed process alone" test $? -eq 0
cat "$work/signalled.out"
kill "$late_launcher" 2>/dev/null

# Follow-through: a process of the same name that ignores TERM (as sh leaves it across exec)
# outlives a wait without escalation, and the host fails in a task that names it; reviewed
# again, it ends with the escalation to KILL, and the host passes.
before=$(named_pids)
"${enter[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups \
  sh -c 'trap "" TERM; exec "$0" 300' "/tmp/$name" &
# nsenter ends as the process it ran does, by KILL below: no word from the shell about it.
disown
stubborn_pid=""
for _ in $(seq 200); do
  stubborn_pid=$(named_pids | grep -vxF "$before")
  [ -n "$stubborn_pid" ] && break
  sleep 0.02
done
check "a process that ignores TERM runs" test -n "$stubborn_pid"
# One review, then two signal runs after it: the survivor of the first keeps its PID and
# start time, so the same review lists it for the second.
(cd "$work" && timeout 240 ansible-playbook -i inventory.ini -e "@vars.json" \
  "$examples/vantrel-dry-run.yml") >"$work/review.log" 2>&1
check "the dry run reviews the process that ignores TERM" test $? -eq 0 ||
  cat "$work/review.log" >&2
# play NAME VARS...: the signal run after that review, with the extra variables.
play() {
  local log=$work/$1.log
  shift
  (cd "$work" && timeout 240 ansible-playbook -i inventory.ini -e "@vars.json" \
    -e vantrel_signal=TERM -e vantrel_confirm=false "$@" "$examples/vantrel-signal.yml") \
    >"$log" 2>&1
}
play wait -e vantrel_wait=2s
status=$?
check "with vantrel_wait and a survivor, the signal playbook fails" test "$status" -ne 0
check "the failed task names the survivor's PID ($stubborn_pid)" \
  grep -q "1 process still running after the wait: PIDs $stubborn_pid" "$work/wait.log" ||
  cat "$work/wait.log" >&2
check "the survivor runs on" eval 'named_pids | grep -qx "$stubborn_pid"'
check "the collected report of the signal run lists the survivor as remaining" \
  python3 -c 'import json, sys
done = json.load(open(sys.argv[1]))
assert done["remaining"] == [int(sys.argv[2])], done.get("remaining")' \
  "$work/reports/localhost.signalled.json" "$stubborn_pid"

play escalate -e vantrel_wait=2s -e vantrel_escalate=KILL
status=$?
check "with vantrel_escalate=KILL, the signal playbook succeeds" test "$status" -eq 0 ||
  cat "$work/escalate.log" >&2
check "the survivor of TERM ended with KILL" eval '! named_pids | grep -qx "$stubborn_pid"'
check "the escalation's report lists nothing remaining" \
  python3 -c 'import json, sys
assert json.load(open(sys.argv[1]))["remaining"] == []' "$work/reports/localhost.signalled.json"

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
