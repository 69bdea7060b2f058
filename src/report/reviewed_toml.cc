// The TOML reader ("toml" reports), with toml++. toml++ reports a malformed document with an
// exception, which is caught here; it bounds the nesting of the values it reads itself. It
// builds a tree, which takes many times the text when the text is made of tiny values, so
// only a text of kMaxTomlBytes is read; the other formats are read as they come.
#include <toml++/toml.h>

#include <algorithm>
#include <string>

#include "common/time_text.h"
#include "report/reviewed_formats.h"
#include "report/schema.h"

namespace vantrel::reviewed {
namespace {

constexpr size_t kPiece = size_t{64} << 10;

constexpr std::string_view kFilterKey = schema::kFilterSection.toml;
constexpr std::string_view kProcessesKey = schema::kProcessList.toml;
constexpr std::string_view kPidKey = schema::kPidField.keys.toml;
constexpr std::string_view kStartKey = schema::kStartField.keys.toml;

std::string At(const toml::node& n) {
  const toml::source_position& p = n.source().begin;
  if (!p) return "TOML";
  return "TOML, line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
}

// The creation time as the report writes it, a date and time with its offset; a text in the
// same form is taken too.
Result<int64_t> StartSeconds(const toml::node& n) {
  if (const auto* dt = n.as_date_time()) {
    const toml::date_time& t = dt->get();
    if (!t.offset) return Error(Cat({At(n), ": ", kStartKey, " without a UTC offset"}));
    const std::optional<int64_t> s =
        EpochSeconds(t.date.year, t.date.month, t.date.day, t.time.hour, t.time.minute,
                     t.time.second, t.offset->minutes);
    if (!s) return Error(Cat({At(n), ": ", kStartKey, " out of range"}));
    return *s;
  }
  if (const auto* text = n.as_string()) {
    if (const std::optional<int64_t> s = Rfc3339Seconds(text->get())) return *s;
    return Error(
        Cat({At(n), ": ", kStartKey, " ", Shown(text->get()), " is no RFC 3339 date and time"}));
  }
  return Error(Cat({At(n), ": ", kStartKey, " is no date and time"}));
}

Result<Entries> ReadTomlText(std::string_view text) {
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const toml::source_position& p = e.source().begin;
    return Error("TOML, line " + std::to_string(p.line) + ", column " + std::to_string(p.column) +
                 ": " + std::string(e.description()));
  }
  const toml::node* filter = doc.get(kFilterKey);
  if (filter == nullptr || !filter->is_table()) {
    return Error(Cat({"no Vantrel report: TOML without a ", kFilterKey, " table"}));
  }
  Entries entries;
  const toml::node* processes = doc.get(kProcessesKey);
  if (processes == nullptr) return entries;  // TOML has no empty array of tables
  if (!processes->is_array_of_tables()) {
    return Error(Cat({At(*processes), ": ", kProcessesKey, " is no array of tables"}));
  }
  for (const toml::node& n : *processes->as_array()) {
    const toml::table& p = *n.as_table();
    const toml::node* pid_node = p.get(kPidKey);
    if (pid_node == nullptr) {
      return Error(Cat({At(p), ": a ", kProcessesKey, " without a ", kPidKey}));
    }
    const auto* pid_value = pid_node->as_integer();
    if (pid_value == nullptr) return Error(Cat({At(*pid_node), ": ", kPidKey, " is no integer"}));
    const std::optional<int32_t> pid = PidFromInteger(pid_value->get());
    if (!pid) {
      return Error(Cat(
          {At(*pid_node), ": ", kPidKey, " ", std::to_string(pid_value->get()), " is not a PID"}));
    }
    // The report leaves the key out when the creation time was unknown.
    std::optional<int64_t> start;
    if (const toml::node* st = p.get(kStartKey)) {
      Result<int64_t> s = StartSeconds(*st);
      if (!s) return std::move(s).error();
      start = *s;
    }
    entries.push_back({*pid, start});
  }
  return entries;
}

}  // namespace

Result<Entries> ReadToml(Input& in) {
  std::string text;
  for (;;) {
    // One byte over the bound, to know whether there is more.
    const size_t want = std::min(kPiece, kMaxTomlBytes + 1 - text.size());
    const size_t have = text.size();
    text.resize(have + want);
    const size_t n = in.Read(text.data() + have, want);
    text.resize(have + n);
    if (text.size() > kMaxTomlBytes) {
      return Error("TOML: larger than " + std::to_string(kMaxTomlBytes >> 20) +
                   " MiB, the most read in this format; review in JSON, YAML or XML for larger "
                   "reports");
    }
    if (n == 0) break;
  }
  return ReadTomlText(text);
}

}  // namespace vantrel::reviewed
