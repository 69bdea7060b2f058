// Root's runs against files that ordinary users control: the report path and the log file.
// Every case runs inside tests/e2e/isolated.sh with a /dev of its own (a tmpfs holding only
// a null device), so that the links, pipes and devices below are the test's and nothing of
// the host's is written to, given away or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "e2e/isolated_run.h"

namespace {

namespace fs = std::filesystem;

// The fixture every case starts from: alice (1000) and bob (1001) with homes of their own,
// a file only root may read, and a folder of root's.
constexpr const char* kWorld = R"(
set -u
mount -t tmpfs -o mode=755 tmpfs /dev
mknod -m 666 /dev/null c 1 3
H=/tmp/home/alice B=/tmp/home/bob
mkdir -p $H $B /tmp/srv /tmp/rootonly /run/vt
chown 1000:1000 $H; chown 1001:1001 $B
printf secret > /tmp/srv/victim; chmod 600 /tmp/srv/victim
printf bobs > $B/data; chown 1001:1001 $B/data; chmod 644 $B/data
tree() { find /tmp/home /tmp/srv /tmp/rootonly /run/vt -printf '%p %y %U:%G %m %s %l\n' | sort; }
)";

class HostileFilesTest : public vantrel::testing::IsolatedRunTest {
 protected:
  // Runs the fixture and then `script` inside the isolated namespaces; $V is the program.
  // Returns the "key=value" lines that the script printed.
  std::map<std::string, std::string> Sh(const std::string& script) {
    return RunForValues(kWorld + script);
  }
};

TEST_F(HostileFilesTest, RootsReportPath) {
  struct Row {
    const char* name;
    std::string setup;
    std::string out;    // the --out path
    std::string watch;  // the file whose fate shows the outcome
    int status;
    std::string error;    // the run's error text; empty when it succeeds
    std::string stat;     // type, owner and mode of `watch` afterwards
    std::string content;  // "report" when it holds exactly the report
  };
  const std::string alice_report = "/tmp/home/alice/report.json";
  const std::string refused =
      "open " + alice_report + ": refused to follow the link " + alice_report + " -> ";
  std::vector<Row> rows = {
      {"a final link to root's file",
       "ln -s /tmp/srv/victim $H/report.json; chown -h 1000:1000 $H/report.json", alice_report,
       "/tmp/srv/victim", 2,
       refused + "/tmp/srv/victim: the link belongs to UID 1000 but what it leads to belongs "
                 "to UID 0",
       "regular file 0:0 600", "secret"},
      {"a linked folder into root's folder",
       "ln -s /tmp/rootonly $H/reports; chown -h 1000:1000 $H/reports",
       "/tmp/home/alice/reports/r.json", "/tmp/rootonly", 2,
       "open /tmp/home/alice/reports/r.json: refused to follow the link "
       "/tmp/home/alice/reports -> /tmp/rootonly: the link belongs to UID 1000 but what it "
       "leads to belongs to UID 0",
       "directory 0:0 755", ""},
      {"a link to another user's file",
       "ln -s $B/data $H/report.json; chown -h 1000:1000 $H/report.json", alice_report,
       "/tmp/home/bob/data", 2,
       refused + "/tmp/home/bob/data: the link belongs to UID 1000 but what it leads to "
                 "belongs to UID 1001",
       "regular file 1001:1001 644", "bobs"},
      {"a pipe of a user", "mkfifo -m 644 $H/report.json; chown 1000:1000 $H/report.json",
       alice_report, alice_report, 2,
       "open " + alice_report +
           ": refused to write into a named pipe that belongs to UID 1000: as root, the report "
           "goes only into a pipe, socket, terminal or device of root's or of the operator's "
           "through sudo",
       "fifo 1000:1000 644", ""},
      {"root's pipe without a reader", "mkfifo -m 644 /run/vt/report.fifo", "/run/vt/report.fifo",
       "/run/vt/report.fifo", 2, "open /run/vt/report.fifo: No such device or address",
       "fifo 0:0 644", ""},
      {"a file the owner-to-be already owns",
       "printf 'a longer report of earlier days' > $H/report.json; "
       "chown 1000:1000 $H/report.json; chmod 644 $H/report.json",
       alice_report, alice_report, 0, "", "regular file 1000:1000 640", "report"},
      {"the null device", "", "/dev/null", "/dev/null", 0, "", "character special file 0:0 666",
       ""},
      {"root's link /var/run", "", "/var/run/vt/report.json", "/run/vt/report.json", 0, "",
       "regular file 1000:1000 640", "report"},
      {"alice's link among her own files",
       "mkdir $H/reports; ln -s reports/r.json $H/latest.json; "
       "chown -h 1000:1000 $H/reports $H/latest.json",
       "/tmp/home/alice/latest.json", "/tmp/home/alice/reports/r.json", 0, "",
       "regular file 1000:1000 640", "report"},
  };
  const bool var_run_links =
      fs::is_symlink("/var/run") && fs::canonical("/var/run") == fs::path("/run");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.out.starts_with("/var/run") && !var_run_links) {
      std::cerr << "skipped: " << r.name << ": /var/run is not a link to /run here\n";
      continue;
    }
    // The report as it goes to standard output is what the file must receive, less the
    // line feed.
    auto got =
        Sh(r.setup + "\n$V -n '^no-such-process$' -f cjson | head -c -1 > /tmp/expected\n" +
           "before=$(tree)\n" + "timeout 20 $V -n '^no-such-process$' -f cjson -o '" + r.out +
           "' --out-uid 1000 --out-gid 1000 --out-mode 0640 2>/tmp/stderr\n"
           "echo status=$?\n"
           "echo stderr=$(sed -E 's|^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ||' "
           "/tmp/stderr)\n"
           "echo logged=$(grep -o '\\[ERROR\\] .*' /var/log/vantrel/vantrel.log)\n"
           "echo stat=$(stat -c '%F %u:%g %a' '" +
           r.watch +
           "')\n"
           "if [ -f '" +
           r.watch + "' ]; then cmp -s /tmp/expected '" + r.watch +
           "' && echo content=report || echo content=$(cat '" + r.watch +
           "'); fi\n"
           "[ \"$before\" = \"$(tree)\" ] && echo unchanged=yes || echo unchanged=no\n"
           "echo entries=$(ls -A /tmp/rootonly | wc -l)\n");
    EXPECT_EQ(got["status"], std::to_string(r.status));
    EXPECT_EQ(got["stderr"], r.error);
    EXPECT_EQ(got["logged"], r.error.empty() ? ""
                                             : "[ERROR] main: Received error opening file '" +
                                                   r.out + "': " + r.error);
    EXPECT_EQ(got["stat"], r.stat);
    EXPECT_EQ(got["content"], r.content);
    // A refused or failed open writes, creates and gives away nothing.
    if (r.status != 0) {
      EXPECT_EQ(got["unchanged"], "yes");
    }
    EXPECT_EQ(got["entries"], "0");
  }
}

// Root's report is made ready before anything is scanned, and it replaces the path whole:
// a path that cannot be written stops the run before any signal, the program's own standard
// output is written as it is, and whoever holds the old file keeps the old content.
TEST_F(HostileFilesTest, RootsReportReplacesThePathWholeOrStopsTheRunEarly) {
  auto got = Sh(
      "sleep 1000 & S=$!\n"
      "timeout 20 $V -d -R -n '^sleep$' -s KILL -f json -o /tmp/none/r.json 2>/tmp/stderr\n"
      "echo missing_status=$?\n"
      "kill -0 $S 2>/dev/null && echo missing_sleep=alive || echo missing_sleep=gone\n"
      "echo missing_fetched=$(grep -c 'main: Fetching procs.' /var/log/vantrel/vantrel.log)\n"
      "echo missing_stderr=$(sed -E 's|^[0-9/]{10} [0-9:]{8} ||' /tmp/stderr)\n"
      "echo missing_left=$(ls -A /tmp | grep -c vantrel-report)\n"
      "kill $S\n"
      "$V -n '^no-such-process$' -f cjson | head -c -1 > /tmp/expected\n"
      "timeout 20 $V -n '^no-such-process$' -f cjson -o /dev/stdout | cat > /tmp/piped\n"
      "echo stdout_status=${PIPESTATUS[0]}\n"
      "cmp -s /tmp/expected /tmp/piped && echo stdout=report || echo stdout=$(cat /tmp/piped)\n"
      "printf old > $H/report.json; chown 1000:1000 $H/report.json; ln $H/report.json $H/hard\n"
      "exec 3<$H/report.json\n"
      "timeout 20 $V -n '^no-such-process$' -f cjson -o $H/report.json --out-uid 1000 "
      "--out-gid 1000\n"
      "echo held_status=$?\n"
      "echo held=$(cat <&3) hard=$(cat $H/hard)\n"
      "cmp -s /tmp/expected $H/report.json && echo now=report || echo now=$(cat $H/report.json)\n"
      "echo left=$(ls -A $H | tr '\\n' ' ')\n");
  EXPECT_EQ(got["missing_status"], "2");
  EXPECT_EQ(got["missing_sleep"], "alive");
  EXPECT_EQ(got["missing_fetched"], "0");
  EXPECT_EQ(got["missing_stderr"], "open /tmp/none/r.json: No such file or directory");
  EXPECT_EQ(got["missing_left"], "0");
  EXPECT_EQ(got["stdout_status"], "0");
  EXPECT_EQ(got["stdout"], "report");
  EXPECT_EQ(got["held_status"], "0");
  EXPECT_EQ(got["held"], "old hard=old");
  EXPECT_EQ(got["now"], "report");
  EXPECT_EQ(got["left"], "hard report.json");
}

TEST_F(HostileFilesTest, RootsLogFileFallsThroughToTheNextCandidate) {
  struct Row {
    const char* name;
    std::string setup;  // puts something at /var/log/vantrel/vantrel.log
    std::string left;   // what `stat` says of it afterwards
  };
  const std::string dir = "mkdir -m 755 /var/log/vantrel; L=/var/log/vantrel/vantrel.log; ";
  std::vector<Row> rows = {
      {"a link to root's file", dir + "ln -s /tmp/srv/victim $L",
       "symbolic link 0:0 777 /tmp/srv/victim"},
      {"a pipe", dir + "mkfifo -m 600 $L", "fifo 0:0 600"},
      {"a file of another user", dir + ": > $L; chown 1000:1000 $L; chmod 666 $L",
       "regular empty file 1000:1000 666 0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = Sh(r.setup +
                  "\ntimeout 20 $V -n x; echo status=$?\n"
                  "echo left=$(stat -c '%F %u:%g %a' $L)$( [ -L $L ] && echo \" $(readlink $L)\")"
                  "$( [ -f $L ] && [ ! -L $L ] && echo \" $(stat -c %s $L)\")\n"
                  "echo victim=$(cat /tmp/srv/victim)\n"
                  "echo fallback=$(grep -c 'Vantrel \\[INFO\\] main: Vantrel version' "
                  "/root/logs/vantrel.log)\n");
    EXPECT_EQ(got["status"], "0");
    EXPECT_EQ(got["left"], r.left);
    EXPECT_EQ(got["victim"], "secret");
    EXPECT_EQ(got["fallback"], "1");
  }
}

TEST_F(HostileFilesTest, RootsLogFolderNeverGetsGroupOrOtherWrite) {
  auto got =
      Sh("(umask 0; $V -n x); echo status=$?\n"
         "echo folder=$(stat -c '%a %U' /var/log/vantrel)\n"
         "echo file=$(stat -c '%a %U' /var/log/vantrel/vantrel.log)\n");
  EXPECT_EQ(got["status"], "0");
  EXPECT_EQ(got["folder"], "755 root");
  EXPECT_EQ(got["file"], "600 root");
}

}  // namespace
