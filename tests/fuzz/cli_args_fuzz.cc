// The option parser over arbitrary words and environments.
//
// Input: the first byte picks the terminal width; the rest is split at NUL bytes into
// words; the words up to the first empty one are the command line (argv[0] included), the
// words after it the environment ("NAME=value").
//
// Checks: the parse never crashes; a failed parse prints exactly its message and a line
// feed, the help screen on the output stream and every other message on the error stream;
// a parse is a pure function of its input (a second parse gives the same record and the
// same streams); the Args dump shows nothing unprintable but its own line feeds; a signal
// run has no leftover words; every word reads back from its quoted form, whose escapes
// leave nothing unprintable.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/quote.h"
#include "fuzz_check.h"
#include "support/escaped_text.h"

namespace {

struct Parsed {
  std::string dump, out, err, message;
  int kind = -1;
  bool signal_with_leftovers = false;
};

// Whether `s` holds nothing unprintable apart from line feeds.
bool PrintableLines(std::string s) {
  std::erase(s, '\n');
  return vantrel::testing::EscapedText(s) == s;
}

Parsed Parse(const std::vector<std::string>& argv, const std::vector<std::string>& env, int width) {
  std::ostringstream out, err;
  vantrel::ParseOutcome o = vantrel::ParseArgs(argv, env, width, out, err);
  Parsed p;
  p.out = out.str();
  p.err = err.str();
  if (o.error) {
    p.kind = static_cast<int>(o.error->kind);
    p.message = o.error->message;
  } else {
    p.dump = vantrel::DumpArgs(o.args);
    p.signal_with_leftovers = o.args.Signal && !o.leftovers.empty();
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = data[0] == 0 ? 0 : 20 + data[0];  // no terminal, or 21..275 columns
  std::vector<std::string> argv, env;
  bool in_env = false;
  std::string word;
  for (size_t i = 1; i <= size; ++i) {
    if (i < size && data[i] != 0) {
      word.push_back(static_cast<char>(data[i]));
      continue;
    }
    if (!in_env && word.empty() && i < size) {
      in_env = true;
    } else if (in_env) {
      env.push_back(word);
    } else {
      argv.push_back(word);
    }
    word.clear();
  }
  if (argv.empty()) argv.push_back("vantrel");

  const Parsed a = Parse(argv, env, width);
  if (a.kind == static_cast<int>(vantrel::ParseErrorKind::kHelp)) {
    FUZZ_CHECK(a.out == a.message + "\n", "help screen printed as returned");
    FUZZ_CHECK(a.err.empty(), a.err);
  } else if (a.kind >= 0) {
    FUZZ_CHECK(!a.message.empty(), "a failed parse has a message");
    FUZZ_CHECK(a.err == a.message + "\n", "message printed as returned: " + a.err);
    FUZZ_CHECK(a.out.empty(), a.out);
  } else {
    FUZZ_CHECK(a.out.empty() && a.err.empty(), "a successful parse prints nothing");
    FUZZ_CHECK(a.dump.starts_with("Args{") && a.dump.ends_with("}"), a.dump);
    FUZZ_CHECK(PrintableLines(a.dump), "the dump escapes what it quotes: " + a.dump);
    FUZZ_CHECK(!a.signal_with_leftovers, "a signal run took a stray word");
  }
  for (const std::string& w : argv) {
    const std::string quoted = vantrel::QuoteText(w);
    std::string back;
    FUZZ_CHECK(vantrel::UnquoteText(quoted, &back) && back == w, "quoting reads back: " + quoted);
    FUZZ_CHECK(PrintableLines(quoted) && quoted.find('\n') == std::string::npos, quoted);
  }
  const Parsed b = Parse(argv, env, width);
  FUZZ_CHECK(a.kind == b.kind && a.message == b.message && a.dump == b.dump && a.out == b.out &&
                 a.err == b.err,
             "the same input parses the same way twice");
  return 0;
}
