// Root's runs against PID files that ordinary users control: a file that others can write to
// (by its mode, its folder or an ACL) ends the run before anything is scanned, and a user's
// own file names only what she could signal herself; root's trusted file names root's daemon
// without -R. Every case runs inside tests/e2e/isolated.sh, with a process table, a /run and
// a /tmp of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/isolated_run.h"

namespace {

// bob (1001) runs vtpid (a copy of sleep), root runs one as its daemon, and a root service
// runs a worker with alice's (1000) effective UID alone: real and saved UID root's, as after
// seteuid. run prints what one run of the program left: its status, its first error line
// without the date and its standard output on one line. untouched tells that a process is
// still running and was not ended by a signal.
constexpr const char* kWorld = R"sh(
set -u
as() { u=$1; shift; setpriv --reuid "$u" --regid "$u" --clear-groups "$@"; }
run() {
  local key=$1; shift
  "$@" >/tmp/out 2>/tmp/err; echo "$key.status=$?"
  echo "$key.error=$(head -n 1 /tmp/err | sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ||')"
  echo "$key.out=$(tr '\n' ' ' </tmp/out)"
}
$V -n '^no-such-process$' >/dev/null 2>&1  # root's log folder, before any user's run
cp "$(command -v sleep)" /tmp/vtpid; chmod 755 /tmp/vtpid
setpriv --reuid 1001 --regid 1001 --clear-groups /tmp/vtpid 600 & bob=$!
/tmp/vtpid 600 & daemon=$!
python3 -c 'import os, time; os.seteuid(1000); time.sleep(600)' & worker=$!
ready() {  # PID NAME: the process runs NAME, within five seconds
  for _ in $(seq 100); do [ "$(cat /proc/$1/comm 2>/dev/null)" = "$2" ] && return; sleep 0.05; done
  echo "PID $1 never ran $2" >&2; exit 1
}
ready $bob vtpid; ready $daemon vtpid
for _ in $(seq 100); do
  grep -qP '^Uid:\t0\t1000\t0\t' /proc/$worker/status 2>/dev/null && break; sleep 0.05
done
grep -qP '^Uid:\t0\t1000\t0\t' /proc/$worker/status || { echo "the worker never took UID 1000" >&2; exit 1; }
untouched() {
  sleep 0.3
  local state
  state=$(sed -E 's/^[0-9]+ \([^)]*\) (.).*/\1/' /proc/$1/stat 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ] && echo yes || echo no
}
ended() {  # PID: its status once it has ended, within ten seconds
  (sleep 10; kill -KILL $1) 2>/dev/null & local watchdog=$!
  wait $1; echo $?
  kill $watchdog 2>/dev/null
}
)sh";

class PidfileTrustTest : public vantrel::testing::IsolatedRunTest {
 protected:
  std::map<std::string, std::string> Sh(const std::string& script) {
    return RunForValues(kWorld + script);
  }
};

const std::string kAdvice =
    ": as root, name a PID file that no one but root, its owner and you through sudo can change";

// A root-owned PID file that others can write to, by its mode, its folder or an ACL grant:
// bob writes his or root's daemon's PID into it, and root's run would signal that. The run
// ends before the scan, whatever -R says, and nothing is signalled.
TEST_F(PidfileTrustTest, AFileOthersCanWriteEndsTheRunBeforeTheScan) {
  auto got = Sh(R"sh(
echo $bob >/run/app.pid; chmod 0666 /run/app.pid
run mode $V --pidfile /run/app.pid -s TERM
mkdir -m 0777 /run/shared; echo $daemon >/run/shared/app.pid
run folder $V -R --pidfile /run/shared/app.pid -s TERM
echo 1 >/run/acl.pid; chmod 0644 /run/acl.pid; setfacl -m u:1001:rw /run/acl.pid
as 1001 sh -c "echo $daemon >/run/acl.pid" && echo "bob.wrote=yes"
run acl $V -R --pidfile /run/acl.pid -s TERM
echo "bob.untouched=$(untouched $bob)"
echo "daemon.untouched=$(untouched $daemon)")sh");
  EXPECT_EQ(got["mode.status"], "2");
  EXPECT_EQ(got["mode.error"],
            "pidfile /run/app.pid can be written by others (mode 0666, group 0)" + kAdvice);
  EXPECT_EQ(got["folder.status"], "2");
  EXPECT_EQ(got["folder.error"],
            "pidfile /run/shared/app.pid lies in the folder /run/shared, which others can write "
            "to (mode 0777, group 0)" +
                kAdvice);
  EXPECT_EQ(got["bob.wrote"], "yes") << "the ACL did not let bob write: the case shows nothing";
  EXPECT_EQ(got["acl.status"], "2");
  EXPECT_EQ(got["acl.error"],
            "pidfile /run/acl.pid has an ACL that grants write to UID 1001" + kAdvice);
  EXPECT_EQ(got["bob.untouched"], "yes");
  EXPECT_EQ(got["daemon.untouched"], "yes");
}

// alice's own PID file, in her own folder, is trusted, and names only what she could signal
// herself: her own process, not the root service's worker that runs with her effective UID
// alone, with -R or without.
TEST_F(PidfileTrustTest, AUsersFileNamesOnlyWhatSheCouldSignal) {
  auto got = Sh(R"sh(
mkdir -m 0755 /run/alice; chown 1000:1000 /run/alice
setpriv --reuid 1000 --regid 1000 --clear-groups /tmp/vtpid 600 & alice=$!
ready $alice vtpid
as 1000 sh -c "echo $worker >/run/alice/w.pid; echo $alice >/run/alice/a.pid"
run worker $V --pidfile /run/alice/w.pid -s TERM --require-match
run forced $V -R --pidfile /run/alice/w.pid -s TERM --require-match
echo "worker.untouched=$(untouched $worker)"
run own $V --pidfile /run/alice/a.pid -s TERM --require-match
echo "alice.ended=$(ended $alice)")sh");
  EXPECT_EQ(got["worker.status"], "1") << got["worker.error"];
  EXPECT_EQ(got["forced.status"], "1") << got["forced.error"];
  EXPECT_EQ(got["worker.untouched"], "yes");
  EXPECT_EQ(got["own.status"], "0") << got["own.error"];
  EXPECT_EQ(got["alice.ended"], "143");
}

// Root's own PID file, trusted on its path, names root's daemon exactly: it is selected and
// signalled without -R, while the same daemon found by its name stays left out, and a run
// that shows the selection says so on a terminal (and not without one).
TEST_F(PidfileTrustTest, RootsTrustedFileNamesRootsDaemonWithoutForce) {
  auto got = Sh(std::string(R"sh(
mkdir -m 0755 /run/daemon; echo $daemon >/run/daemon/d.pid
run count $V --pidfile /run/daemon/d.pid --count
python3 )sh") + VANTREL_E2E_DIR +
                R"sh(/on_terminal.py 80 err /tmp/tty -- $V -n '^vtpid$' --count >/tmp/out
echo "pty.status=$?"; echo "pty.out=$(cat /tmp/out)"
echo "pty.told=$(tr -d '\r' </tmp/tty)"
run plain $V -n '^vtpid$' --count
run named $V --pidfile /run/daemon/d.pid -s TERM
echo "daemon.ended=$(ended $daemon)")sh");
  EXPECT_EQ(got["count.status"], "0") << got["count.error"];
  EXPECT_EQ(got["count.out"], "1 ");
  // bob's vtpid is counted; root's daemon is told of.
  EXPECT_EQ(got["pty.status"], "0");
  EXPECT_EQ(got["pty.out"], "1");
  EXPECT_EQ(got["pty.told"],
            "1 process owned by root matched and was left out: add -R to include them");
  EXPECT_EQ(got["plain.status"], "0");
  EXPECT_EQ(got["plain.error"], "");
  EXPECT_EQ(got["plain.out"], "1 ");
  EXPECT_EQ(got["named.status"], "0") << got["named.error"];
  EXPECT_EQ(got["daemon.ended"], "143");
}

// --unit names its processes exactly: as root, the unit's root-owned daemon is selected and
// signalled without -R, while root's process outside the unit stays left out. The unit is a
// cgroup of the unified hierarchy made here (and removed again), where the host has one.
TEST_F(PidfileTrustTest, AUnitsRootProcessIsSelectedWithoutForce) {
  auto got = Sh(R"sh(
top=/sys/fs/cgroup/unified
[ "$(sed -n 's/^0:://p' /proc/self/cgroup)" = / ] && [ -w $top/cgroup.procs ] || exit 0
tag=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')  # $$ is the same in every PID namespace
slice=$top/vantrel-e2e-$tag.slice; unit=$slice/vtunit$tag.service
cleanup() {
  for p in $(cat $unit/cgroup.procs 2>/dev/null); do echo $p >$top/cgroup.procs; done
  rmdir $unit $slice 2>/dev/null
}
trap cleanup EXIT
mkdir -p $unit && echo $daemon >$unit/cgroup.procs || exit 0
echo "unit.made=yes"
/tmp/vtpid 600 & other=$!
ready $other vtpid
run count $V --unit vtunit$tag --count
run other $V --unit vtother$tag --count --require-match
run signal $V --unit vtunit$tag -s TERM
echo "daemon.ended=$(ended $daemon)"
echo "other.untouched=$(untouched $other)")sh");
  if (got["unit.made"] != "yes") GTEST_SKIP() << "no unified cgroup hierarchy to make a unit in";
  EXPECT_EQ(got["count.status"], "0") << got["count.error"];
  EXPECT_EQ(got["count.out"], "1 ");
  EXPECT_EQ(got["other.status"], "1");
  EXPECT_EQ(got["signal.status"], "0") << got["signal.error"];
  EXPECT_EQ(got["daemon.ended"], "143");
  EXPECT_EQ(got["other.untouched"], "yes");
}

// A FUSE file system reports whatever owner and mode its daemon likes: alice's file, shown
// as root's and written only by root, is still hers to rewrite. Root trusts nothing there,
// reads nothing of it, and the run ends before the scan.
TEST_F(PidfileTrustTest, NothingOnFuseIsTrusted) {
  auto got = Sh(R"sh(
mkdir -m 0755 /run/alice /run/mnt; chown 1000:1000 /run/alice
as 1000 sh -c "echo $bob >/run/alice/app.pid"
if command -v bindfs >/dev/null && bindfs --force-user=0 --force-group=0 --perms=0644 \
    /run/alice /run/mnt 2>/dev/null; then
  echo "fuse.mounted=yes"
  echo "fuse.shown=$(stat -c '%u %a' /run/mnt/app.pid)"
  run fuse $V -R --pidfile /run/mnt/app.pid -s TERM
  umount /run/mnt
fi
echo "bob.untouched=$(untouched $bob)")sh");
  if (got["fuse.mounted"] != "yes") GTEST_SKIP() << "no FUSE file system can be mounted here";
  EXPECT_EQ(got["fuse.shown"], "0 644");
  EXPECT_EQ(got["fuse.status"], "2");
  EXPECT_EQ(got["fuse.error"],
            "pidfile /run/mnt/app.pid lies on a FUSE file system at /run/mnt, which an ordinary "
            "user can mount and make report any owner" +
                kAdvice);
  EXPECT_EQ(got["bob.untouched"], "yes");
}

// A FUSE daemon that answers the kernel's INIT and nothing after it, as any user's may where
// root allows allow_other: every later request waits for it, and waits on even when killed.
// It mounts at its first argument, a folder or (rootmode=100000) a file, as alice's, and writes
// the opcode of each request that it leaves unanswered to /run/fuse.asked.
constexpr const char* kSilentDaemon = R"sh(
cat >/run/silent.py <<'PY'
import ctypes, os, struct, sys
at, rootmode = sys.argv[1], sys.argv[2]
fd = os.open("/dev/fuse", os.O_RDWR)
opts = b"fd=%d,rootmode=%s,user_id=1000,group_id=1000,allow_other" % (fd, rootmode.encode())
if ctypes.CDLL(None, use_errno=True).mount(b"alice", at.encode(), b"fuse.silent", 0, opts):
    sys.exit("mount failed: %d" % ctypes.get_errno())
while True:
    req = os.read(fd, 1 << 20)
    opcode, unique = struct.unpack_from("<IQ", req, 4)
    if opcode == 26:  # INIT, answered as protocol 7.31
        body = struct.pack("<IIIIHHII", 7, 31, 0, 0, 0, 0, 4096, 0) + bytes(32)
        os.write(fd, struct.pack("<IiQ", 16 + len(body), 0, unique) + body)
        open(at + ".ready", "w").close()
    else:
        with open("/run/fuse.asked", "a") as log:
            log.write("%d " % opcode)
PY
silent() {  # AT ROOTMODE: the daemon mounted at AT and ready, or a skip
  python3 /run/silent.py "$1" "$2" & daemons="${daemons:-} $!"
  for _ in $(seq 100); do [ -e "$1.ready" ] && return; sleep 0.05; done
  echo "fuse.mounted=no"; exit 0
}
)sh";

// Root asks a FUSE file system nothing on the way to a PID file or a reviewed report, not
// even its type: the run is refused at once, whether the mount is a folder on the path or the
// file itself, and the daemon gets no request at all. A run that asked would wait for ever,
// and the deadline of the isolated run ends it.
TEST_F(PidfileTrustTest, ADaemonThatNeverAnswersHoldsNoRun) {
  auto got = Sh(std::string(kSilentDaemon) + R"sh(
[ -c /dev/fuse ] || { echo "fuse.mounted=no"; exit 0; }
mkdir -m 0755 /run/alice /run/alice/mnt; touch /run/alice/app.pid
chown -R 1000:1000 /run/alice
silent /run/alice/mnt 40000
silent /run/alice/app.pid 100000
echo "fuse.mounted=$(grep -c ' - fuse.silent ' /proc/self/mountinfo)"
run folder $V -R --pidfile /run/alice/mnt/app.pid -s TERM
run file $V -R --pidfile /run/alice/app.pid -s TERM
SUDO_UID=1000 run reviewed $V --reviewed /run/alice/mnt/review.json -s TERM
echo "daemon.asked=$(cat /run/fuse.asked 2>/dev/null)"
echo "bob.untouched=$(untouched $bob)"
kill $daemons)sh");
  if (got["fuse.mounted"] == "no") GTEST_SKIP() << "no FUSE file system can be mounted here";
  ASSERT_EQ(got["fuse.mounted"], "2");
  const std::string fuse = ", which an ordinary user can mount and make report any owner";
  EXPECT_EQ(got["folder.status"], "2");
  EXPECT_EQ(got["folder.error"],
            "pidfile /run/alice/mnt/app.pid lies on a FUSE file system at "
            "/run/alice/mnt" +
                fuse + kAdvice);
  EXPECT_EQ(got["file.status"], "2");
  EXPECT_EQ(got["file.error"],
            "pidfile /run/alice/app.pid lies on a FUSE file system" + fuse + kAdvice);
  EXPECT_EQ(got["reviewed.status"], "2");
  EXPECT_EQ(got["reviewed.error"],
            "reviewed report /run/alice/mnt/review.json lies on a FUSE file system at "
            "/run/alice/mnt" +
                fuse +
                ": as root, review from a file that only root, or you through sudo, can "
                "change");
  EXPECT_EQ(got["daemon.asked"], "") << "opcodes of the requests the daemon had";
  EXPECT_EQ(got["bob.untouched"], "yes");
}

// Where fs.protected_hardlinks is 0, bob can give root's daemon's PID file a second name in a
// sticky folder that everyone can write to (as /tmp, but on the file's own file system), at
// the name a root job reads (made by root here, whom the kernel always lets link): root's
// file, written by root alone, in a sticky folder, would name root's daemon exactly, without
// -R. A file with a second name ends the run instead, and the daemon runs on.
TEST_F(PidfileTrustTest, AFileWithASecondNameIsNotTrusted) {
  auto got = Sh(R"sh(
mkdir -m 0755 /run/daemon; echo $daemon >/run/daemon/d.pid
mkdir -m 1777 /run/shared; ln /run/daemon/d.pid /run/shared/app.pid
run linked $V --pidfile /run/shared/app.pid -s TERM
run original $V --pidfile /run/daemon/d.pid --count
echo "daemon.untouched=$(untouched $daemon)")sh");
  const std::string why =
      " has 2 hard links, so it may be another file linked there: as root, name a file that "
      "has no other link (remove the others, or write it anew)";
  EXPECT_EQ(got["linked.status"], "2");
  EXPECT_EQ(got["linked.error"], "pidfile /run/shared/app.pid" + why);
  EXPECT_EQ(got["original.status"], "2");
  EXPECT_EQ(got["original.error"], "pidfile /run/daemon/d.pid" + why);
  EXPECT_EQ(got["daemon.untouched"], "yes");
}

}  // namespace
