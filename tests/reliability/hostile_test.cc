// Processes with hostile names and command lines, seen by the whole program: line feeds,
// control characters, invalid UTF-8, markup and quoting characters, names that look like
// options, and a command line of 1 MiB (nine arguments of 120 KiB: the kernel takes at most
// 128 KiB per argument). Every report format must stay well-formed and read back to the
// same values (or to the replacements the format requires), and every log destination
// must carry each message whole: one line group in the file with the header before the
// first line only, one journal entry with the value in the protocol's binary-safe form,
// one syslog record. The file and syslog lines carry the texts with their unprintable
// characters escaped, so that no process can forge a line or drive a terminal; the journal
// keeps the exact bytes.
//
// Runs through tests/reliability/private_dev.sh as the first process of private PID and
// mount namespaces with a /dev of its own. The processes are this binary again, started
// with hostile arguments and renamed with prctl.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isolated_test_main.h"
#include "run_program.h"
#include "support/child_wait.h"
#include "support/escaped_text.h"
#include "support/report_readback.h"

extern char** environ;

namespace vantrel::reliability {
namespace {

using nlohmann::json;
using testing::EscapedText;
using testing::ReadBack;

constexpr char kMarker[] = "vrhostile";
constexpr char kNameVar[] = "VANTREL_HOSTILE_NAME";

std::string Hex(std::string_view s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Unhex(std::string_view s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct Hostile {
  std::string label;
  std::string name;               // at most 14 bytes, set with prctl
  std::vector<std::string> args;  // argv, argv[0] included; the marker is appended
  pid_t pid = 0;
  std::string cmd;          // what the record must hold
  std::string status_name;  // likewise: the name as the status file shows it, blanks trimmed
};

std::string LongArg(int i) {
  std::string a(120 * 1024, 'a' + i);
  for (size_t k = 1000; k < a.size(); k += 4096) a[k] = (k / 4096) % 2 ? '\n' : '\xff';
  return a;
}

std::vector<Hostile> HostileSet() {
  std::vector<Hostile> h = {
      {"option -f", "-f", {"-f", "--out-format", "json"}},
      {"option --help", "--help", {"--help", "-h", "-V"}},
      {"line feeds", "line\nfeed", {"first\nsecond", "", "third\r\n", "\n"}},
      {"controls", "\x01\x1b[31m\x7f\t", {"\x01\x02\x1b]0;x\x07", "\t", "\x08\x0b\x0c"}},
      {"invalid UTF-8",
       "\xc3\x28\xff\xfe",
       {"\xc3\x28", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xc0\xaf"}},
      {"markup", "<a&\"b'>", {"<x a=\"1\">&amp;", "]]>", "'\"\\", "%s%n%d"}},
      {"YAML and TOML words", "null", {"~", "- x: y #z", "{[,]}", "2024-01-02", "true", "[a]"}},
      {"non-ASCII",
       "\xc3\xa9t\xc3\xa9",
       {"\xe2\x80\xa8", "\xef\xbb\xbf", "\xc2\x85", "\xf0\x9f\x98\x80"}},
  };
  Hostile big{"1 MiB command line", "big", {"big"}};
  for (int i = 0; i < 9; ++i) big.args.push_back(LongArg(i));
  h.push_back(big);
  for (Hostile& x : h) {
    x.args.push_back(kMarker);
    for (const std::string& a : x.args) {
      if (a.empty()) continue;
      if (!x.cmd.empty()) x.cmd.push_back(' ');
      x.cmd += a;
    }
  }
  return h;
}

std::string Comm(pid_t pid) {
  std::string c = ReadWholeFile("/proc/" + std::to_string(pid) + "/comm");
  if (!c.empty() && c.back() == '\n') c.pop_back();
  return c;
}

// Starts every hostile process and waits until each carries its name.
void StartAll(std::vector<Hostile>& set) {
  for (Hostile& h : set) {
    std::vector<char*> argv;
    for (std::string& a : h.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string name_env = std::string(kNameVar) + "=" + Hex(h.name);
    char* envp[] = {name_env.data(), nullptr};
    ASSERT_EQ(posix_spawn(&h.pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp), 0)
        << h.label;
  }
  for (Hostile& h : set) {
    for (int i = 0; i < 1000 && Comm(h.pid) != h.name; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Comm(h.pid), h.name) << h.label;
    // The kernel escapes the status file's name (a line feed as "\n", a backslash as
    // "\\", ...); the record takes the name from there.
    std::istringstream status(ReadWholeFile("/proc/" + std::to_string(h.pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) != 0) continue;
      std::string v = line.substr(6);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
      h.status_name = v;
      break;
    }
  }
}

// A log service stand-in (log_sink.py) for one test.
class Sink {
 public:
  Sink(const std::string& kind, const std::string& socket) : out_("/run/sink-" + kind) {
    std::filesystem::create_directories(std::filesystem::path(socket).parent_path());
    std::vector<std::string> args = {"python3", VANTREL_RELIABILITY_DIR "/log_sink.py", kind,
                                     socket, out_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    for (int i = 0; i < 1000 && access((out_ + ".ready").c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    socket_ = socket;
  }
  ~Sink() {
    if (pid_ > 0) testing::KillAndReap(pid_);
    unlink(socket_.c_str());
  }
  bool ready() const { return access((out_ + ".ready").c_str(), F_OK) == 0; }

  // The entries received so far; waits until one satisfies `last` (or ten seconds).
  template <class F>
  std::vector<json> Entries(F&& last) const {
    std::vector<json> entries;
    for (int i = 0; i < 1000; ++i) {
      entries.clear();
      std::ifstream in(out_);
      std::string line;
      bool done = false;
      while (std::getline(in, line)) {
        json e = json::parse(line, nullptr, false);
        if (e.is_discarded()) break;  // a line still being written
        entries.push_back(std::move(e));
        done = done || last(entries.back());
      }
      if (done) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return entries;
  }

 private:
  std::string out_, socket_;
  pid_t pid_ = 0;
};

// The text a JSON line of log_sink.py holds: Latin-1 back to bytes.
std::string Bytes(const json& latin1) {
  std::string out;
  const std::string utf8 = latin1.get<std::string>();
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3f)));
    }
  }
  return out;
}

class HostileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Isolated()) return;
    set_ = new std::vector<Hostile>(HostileSet());
    StartAll(*set_);
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    bin_ = new std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }
  static void TearDownTestSuite() {
    if (set_) {
      for (const Hostile& h : *set_) {
        if (h.pid > 0) testing::KillAndReap(h.pid);  // 0: never started; kill(0) is the group
      }
    }
    delete set_;
    delete bin_;
    set_ = nullptr;
  }
  void SetUp() override {
    if (!Isolated()) GTEST_SKIP() << kNotIsolated;
    ASSERT_NE(set_, nullptr);
    std::filesystem::remove_all("/var/log/vantrel");
  }

  // The debug message of the scan that lists process `h`, as the program writes it: with the
  // texts escaped (file and syslog) or raw (journal).
  static std::string AddingPrefix(const Hostile& h, bool escaped = true) {
    auto shown = [&](const std::string& t) { return escaped ? EscapedText(t) : t; };
    return "getFilteredProcs: Adding PID " + std::to_string(h.pid) + " (name '" +
           shown(h.status_name) + "', cmd '" + shown(h.cmd) + "', executable '" + *bin_ +
           "', user 'root', created '";
  }

  // Nothing but the line feeds that end lines, and no byte outside UTF-8, may reach a log
  // that is read on a terminal.
  static void ExpectOnlyPrintable(std::string_view log) {
    std::string lines(log);
    std::erase(lines, '\n');
    EXPECT_EQ(EscapedText(lines), lines) << "unescaped characters in the log";
  }

  static std::vector<Hostile>* set_;
  static std::string* bin_;
};
std::vector<Hostile>* HostileTest::set_ = nullptr;
std::string* HostileTest::bin_ = nullptr;

TEST_F(HostileTest, EveryFormatReadsBackTheSameValues) {
  struct Format {
    const char* fmt;
    ReadBack readback;
  };
  const Format formats[] = {{"json", ReadBack::kJson}, {"cjson", ReadBack::kJson},
                            {"xml", ReadBack::kXml},   {"cxml", ReadBack::kXml},
                            {"toml", ReadBack::kToml}, {"yml", ReadBack::kYaml}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.fmt);
    const std::string path = std::string("/tmp/report.") + f.fmt;
    const RunOutput r = RunProgram({"-R", "-r", "-c", kMarker, "-f", f.fmt, "-o", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string doc = ReadWholeFile(path);
    ASSERT_FALSE(doc.empty());
    json model;
    switch (f.readback) {
      case ReadBack::kJson:
        model = testing::ModelFromJson(doc);
        break;
      case ReadBack::kXml:
        model = testing::ModelFromXml(doc);
        break;
      case ReadBack::kToml:
        model = testing::ModelFromToml(doc);
        break;
      case ReadBack::kYaml: {
        const auto models = testing::ModelsFromYaml({doc});
        ASSERT_EQ(models.size(), 1u) << doc.substr(0, 2000);
        model = models[0];
        break;
      }
    }
    ASSERT_TRUE(model.is_object()) << doc.substr(0, 2000);
    std::map<pid_t, json> by_pid;
    for (const json& p : model["processes"]) {
      EXPECT_TRUE(by_pid.emplace(p["pid"].get<pid_t>(), p).second) << "PID listed twice";
    }
    EXPECT_EQ(by_pid.size(), set_->size());
    for (const Hostile& h : *set_) {
      SCOPED_TRACE(h.label);
      auto it = by_pid.find(h.pid);
      ASSERT_NE(it, by_pid.end()) << "not reported";
      EXPECT_EQ(it->second["name"], testing::CarriedText(h.status_name, f.readback));
      EXPECT_TRUE(it->second["cmd"] == testing::CarriedText(h.cmd, f.readback))
          << "command line differs (" << h.cmd.size() << " bytes)";
      EXPECT_EQ(it->second["bin"], testing::CarriedText(*bin_, f.readback));
    }
  }
}

TEST_F(HostileTest, LogFileCarriesEachMessageWholeWithOneHeader) {
  const RunOutput r = RunProgram({"-R", "-r", "-c", kMarker, "-d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string log = ReadWholeFile("/var/log/vantrel/vantrel.log");
  ASSERT_FALSE(log.empty());
  ExpectOnlyPrintable(log);
  for (const Hostile& h : *set_) {
    SCOPED_TRACE(h.label);
    const std::string message = AddingPrefix(h);
    const size_t at = log.find(message);
    ASSERT_NE(at, std::string::npos) << "message missing or changed";
    EXPECT_EQ(log.find(message, at + 1), std::string::npos) << "written twice";
    // The header stands right before the message's first line, after a line break:
    // "YYYY/MM/DD HH:MM:SS <source:line: >Vantrel [DEBUG] ".
    const std::string level = "Vantrel [DEBUG] ";
    ASSERT_GE(at, level.size() + 20);
    EXPECT_EQ(log.substr(at - level.size(), level.size()), level);
    const size_t line_start = log.rfind('\n', at);
    const std::string head = log.substr(line_start + 1, 20);
    EXPECT_TRUE(head.size() == 20 && head[4] == '/' && head[7] == '/' && head[13] == ':' &&
                head[16] == ':')
        << head;
    // The rest of the message follows, then exactly one line break.
    const size_t tail = log.find("') to process list.\n", at + message.size());
    ASSERT_NE(tail, std::string::npos);
    EXPECT_EQ(log.substr(at + message.size(), tail - at - message.size()).find('\n'),
              std::string::npos)
        << "the creation text holds no line break";
  }
}

TEST_F(HostileTest, JournalGetsOneEntryPerMessageInBinarySafeForm) {
  Sink sink("journal", "/run/systemd/journal/socket");
  ASSERT_TRUE(sink.ready()) << "python3 log_sink.py did not start";
  const RunOutput r = RunProgram({"-R", "-r", "-c", kMarker, "-d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto entries = sink.Entries([](const json& e) {
    for (const auto& f : e["fields"]) {
      if (f[0] == "MESSAGE" && f[1] == "main: Finished.") return true;
    }
    return false;
  });
  for (const Hostile& h : *set_) {
    SCOPED_TRACE(h.label);
    int found = 0;
    for (const json& e : entries) {
      ASSERT_FALSE(e.contains("error")) << e.dump().substr(0, 400);
      for (const auto& f : e["fields"]) {
        if (f[0] != "MESSAGE") continue;
        const std::string value = Bytes(f[1]);
        if (value.rfind(AddingPrefix(h, false), 0) != 0) continue;
        ++found;
        EXPECT_TRUE(value.ends_with("') to process list.")) << value.substr(value.size() - 60);
        // A value with a line feed can only travel in the binary-safe form.
        if (value.find('\n') != std::string::npos) {
          EXPECT_EQ(f[2], "binary");
        }
      }
    }
    EXPECT_EQ(found, 1) << "journal entries for PID " << h.pid;
  }
}

TEST_F(HostileTest, SyslogGetsOneRecordPerMessage) {
  // A datagram socket takes records of a limited size: the message about the 1 MiB
  // command line goes out cut to fit, everything else whole.
  const Hostile& big = set_->back();
  ASSERT_EQ(big.name, "big");
  Sink sink("syslog", "/dev/log");
  ASSERT_TRUE(sink.ready()) << "python3 log_sink.py did not start";
  const RunOutput r = RunProgram({"-R", "-r", "-c", kMarker, "-d"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto records = sink.Entries([](const json& e) {
    return Bytes(e["record"]).find("]: main: Finished.") != std::string::npos;
  });
  for (const json& e : records) ExpectOnlyPrintable(Bytes(e["record"]));
  for (const Hostile& h : *set_) {
    SCOPED_TRACE(h.label);
    int found = 0;
    // The 1 MiB command line cannot fit: its record carries a cut of it, ended by a newline.
    const std::string full = AddingPrefix(h);
    const std::string key = &h == &big ? full.substr(0, full.find("', cmd '") + 8) : full;
    for (const json& e : records) {
      const std::string rec = Bytes(e["record"]);
      const size_t at = rec.find("]: " + key);
      if (at == std::string::npos) continue;
      ++found;
      EXPECT_TRUE(rec.starts_with("<15>")) << rec.substr(0, 40);
      EXPECT_NE(rec.find(" Vantrel["), std::string::npos);
      if (&h == &big) {
        ASSERT_TRUE(rec.ends_with("\n"));
        const std::string kept = rec.substr(at + 3 + key.size(), rec.size() - at - 4 - key.size());
        EXPECT_GT(kept.size(), 1024u);
        const std::string cmd = EscapedText(h.cmd);
        EXPECT_LT(kept.size(), cmd.size());
        EXPECT_TRUE(cmd.starts_with(kept));
      } else {
        EXPECT_TRUE(rec.ends_with("') to process list.\n"));
      }
    }
    EXPECT_EQ(found, 1) << "syslog records for PID " << h.pid;
  }
}

}  // namespace
}  // namespace vantrel::reliability

int main(int argc, char** argv) {
  // A hostile process: take the name, then wait to be scanned and killed.
  if (const char* hex = std::getenv("VANTREL_HOSTILE_NAME")) {
    const std::string name = vantrel::reliability::Unhex(hex);
    prctl(PR_SET_NAME, name.c_str());
    for (;;) pause();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
