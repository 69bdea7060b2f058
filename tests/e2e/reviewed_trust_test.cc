// Root's review-then-signal run against files that ordinary users control: neither a link in
// a folder that everyone can write to nor a review that a user can change decides what root
// signals. Every case runs inside tests/e2e/isolated.sh, with a process table, a /tmp and a
// /var/log of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "e2e/isolated_run.h"

namespace {

// alice (1000) and bob (1001) each run a process named vtrev; /tmp/shared stands for
// /var/tmp (root's, sticky, writable by everyone). run prints what one run of the program
// left: its status and its error text without the date.
constexpr const char* kWorld = R"sh(
set -u
as() { u=$1; shift; setpriv --reuid "$u" --regid "$u" --clear-groups "$@"; }
run() {
  local key=$1; shift
  "$@" >/dev/null 2>/tmp/err; echo "$key.status=$?"
  echo "$key.error=$(head -n 1 /tmp/err | sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ||')"
}
$V -n '^no-such-process$' >/dev/null 2>&1  # root's log folder, before any user's run
cp "$(command -v sleep)" /tmp/vtrev; chmod 755 /tmp/vtrev
mkdir -p /tmp/home/alice /tmp/shared
chown 1000:1000 /tmp/home/alice; chmod 755 /tmp/home/alice; chmod 1777 /tmp/shared
setpriv --reuid 1000 --regid 1000 --clear-groups /tmp/vtrev 600 & alice=$!
setpriv --reuid 1001 --regid 1001 --clear-groups /tmp/vtrev 600 & bob=$!
# Each must have become vtrev before anything is reviewed (at most five seconds).
for p in $alice $bob; do
  for _ in $(seq 100); do [ "$(cat /proc/$p/comm 2>/dev/null)" = vtrev ] && break; sleep 0.05; done
  [ "$(cat /proc/$p/comm 2>/dev/null)" = vtrev ] || { echo "PID $p never ran vtrev" >&2; exit 1; }
done
alive() { kill -0 "$alice" 2>/dev/null && echo "alice.alive=yes"; kill -0 "$bob" 2>/dev/null && echo "bob.alive=yes"; true; }
)sh";

class ReviewedTrustTest : public vantrel::testing::IsolatedRunTest {
 protected:
  // The "key=value" lines that the script printed after the world was built.
  std::map<std::string, std::string> Sh(const std::string& script) {
    return RunForValues(kWorld + script);
  }
};

const std::string kAdvice =
    ": as root, review from a file that only root, or you through sudo, can change";

// alice links the name of root's review, in the shared folder, to a file of her own; had
// root followed it, she could replace the review with her own before the signal run.
TEST_F(ReviewedTrustTest, AUsersLinkInASharedFolderIsNotFollowed) {
  auto got = Sh(R"sh(
as 1000 ln -s /tmp/home/alice/r.yml /tmp/shared/review.yml
run review $V -r -n '^vtrev$' -f yml -o /tmp/shared/review.yml
[ -e /tmp/home/alice/r.yml ] && echo "written=yes" || echo "written=no"
as 1000 $V -r -n '^vtrev$' -f yml -o /tmp/home/alice/r.yml 2>/dev/null
run signal $V -r --reviewed /tmp/shared/review.yml -s TERM
SUDO_UID=1000 run sudo $V -r --reviewed /tmp/shared/review.yml -s TERM
alive)sh");
  const std::string refused =
      "refused to follow the link /tmp/shared/review.yml -> /tmp/home/alice/r.yml: the link "
      "belongs to UID 1000 in a sticky folder that everyone can write to, which belongs to UID 0";
  EXPECT_EQ(got["review.status"], "2");
  EXPECT_EQ(got["review.error"], "open /tmp/shared/review.yml: " + refused);
  EXPECT_EQ(got["written"], "no");
  // Without sudo, alice's link is not trusted at all; with alice as the operator, the link
  // still lies in a folder where anyone could have put it.
  EXPECT_EQ(got["signal.status"], "2");
  EXPECT_EQ(got["signal.error"],
            "reviewed report /tmp/shared/review.yml is reached through the link "
            "/tmp/shared/review.yml, which belongs to UID 1000" +
                kAdvice);
  EXPECT_EQ(got["sudo.status"], "2");
  EXPECT_EQ(got["sudo.error"], "reviewed report \"/tmp/shared/review.yml\": " + refused);
  EXPECT_EQ(got["alice.alive"], "yes");
  EXPECT_EQ(got["bob.alive"], "yes");
}

// Reviewing as yourself into a file of your own, then signalling through sudo, works; the
// same file read by root for anyone else, or without sudo, ends the run before any signal.
TEST_F(ReviewedTrustTest, RootActsOnlyOnAReviewOfItsOwnOrOfTheSudoOperator) {
  auto got = Sh(R"sh(
as 1000 $V -n '^vtrev$' -f yml -o /tmp/home/alice/review.yml 2>/dev/null
run root $V -r --reviewed /tmp/home/alice/review.yml -s TERM
SUDO_UID=1001 run bob $V -r --reviewed /tmp/home/alice/review.yml -s TERM
alive
SUDO_UID=1000 run alice $V -r --reviewed /tmp/home/alice/review.yml -s TERM
(sleep 10; kill -KILL $alice) 2>/dev/null & watchdog=$!
wait $alice; echo "alice.ended=$?"
kill $watchdog 2>/dev/null
kill -0 $bob 2>/dev/null && echo "bob.still=yes")sh");
  const std::string folder =
      "reviewed report /tmp/home/alice/review.yml lies in the folder /tmp/home/alice, which "
      "belongs to UID 1000" +
      kAdvice;
  EXPECT_EQ(got["root.status"], "2");
  EXPECT_EQ(got["root.error"], folder);
  EXPECT_EQ(got["bob.status"], "2");
  EXPECT_EQ(got["bob.error"], folder);
  EXPECT_EQ(got["alice.alive"], "yes");
  EXPECT_EQ(got["bob.alive"], "yes");
  EXPECT_EQ(got["alice.status"], "0") << got["alice.error"];
  EXPECT_EQ(got["alice.ended"], "143") << "TERM did not end alice's reviewed process";
  EXPECT_EQ(got["bob.still"], "yes");
}

// A root shell that kept a user's SUDO_UID makes that user trusted: the log says whom, and
// that SUDO_UID said so, in every run where the user's files could decide anything; runs
// without the variable, or where it decides nothing, log as before.
TEST_F(ReviewedTrustTest, TheLogNamesTheOperatorThatSudoUidMadeTrusted) {
  auto got = Sh(R"sh(
as 1000 $V -n '^vtrev$' -f yml -o /tmp/home/alice/review.yml 2>/dev/null
lines() { grep -c 'from SUDO_UID' /var/log/vantrel/vantrel.log; }
$V -r --reviewed /tmp/home/alice/review.yml >/dev/null 2>&1; echo "root=$(lines)"
SUDO_UID=1000 $V -r -n '^vtrev$' >/dev/null 2>&1; echo "nothing.to.trust=$(lines)"
SUDO_UID=1000 $V -r --reviewed /tmp/home/alice/review.yml >/dev/null 2>&1; echo "alice=$(lines)"
echo $$ >/tmp/home/alice/app.pid
SUDO_UID=1000 $V -r --pidfile /tmp/home/alice/app.pid >/dev/null 2>&1; echo "pidfile=$(lines)"
echo "line=$(grep -o 'main: Trusting UID .*' /var/log/vantrel/vantrel.log | tail -n 1)")sh");
  EXPECT_EQ(got["root"], "0");
  EXPECT_EQ(got["nothing.to.trust"], "0");
  EXPECT_EQ(got["alice"], "1");
  EXPECT_EQ(got["pidfile"], "2");
  EXPECT_EQ(got["line"].rfind("main: Trusting UID 1000 (", 0), 0u) << got["line"];
  EXPECT_NE(got["line"].find(") as the operator, from SUDO_UID: files of that user may decide "
                             "what this run reviews, which PID files it reads and where its "
                             "report goes."),
            std::string::npos)
      << got["line"];
}

}  // namespace
