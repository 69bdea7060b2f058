// The TOML encoding: within each table its plain pairs first and then its nested tables,
// two spaces of indentation per level below the root, a blank line before every
// array-of-tables header. Absent values leave their key out.
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "report/filter_fields.h"
#include "report/report.h"
#include "report/text_escape.h"

namespace vantrel {
namespace {

class TomlOut {
 public:
  // A table header at `col`; a nested table's header follows its parent's pairs directly.
  void Header(size_t col, std::string_view path, bool array) {
    if (array || (col == 0 && !out_.empty())) out_.push_back('\n');
    out_.append(col, ' ');
    out_ += array ? "[[" : "[";
    out_.append(path);
    out_ += array ? "]]\n" : "]\n";
  }

  // A pair whose value is written as it is (a number, a boolean, a date-time, an array).
  void Raw(size_t col, std::string_view key, std::string_view value) {
    out_.append(col, ' ');
    out_.append(key);
    out_ += " = ";
    out_.append(value);
    out_.push_back('\n');
  }

  template <class T>
  void Number(size_t col, std::string_view key, T value) {
    Raw(col, key, std::to_string(value));
  }

  void Bool(size_t col, std::string_view key, bool value) {
    Raw(col, key, value ? "true" : "false");
  }

  void String(size_t col, std::string_view key, std::string_view text) {
    std::string quoted;
    AppendTomlString(quoted, text);
    Raw(col, key, quoted);
  }

  void Text(size_t col, std::string_view key, const std::optional<std::string>& text) {
    if (text) String(col, key, *text);
  }

  void Regex(size_t col, std::string_view key, const std::optional<RegexArg>& re) {
    if (re) String(col, key, re->MarshalText());
  }

  template <class T>
  void Numbers(size_t col, std::string_view key, const std::vector<T>& values) {
    std::string list = "[";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i > 0) list += ", ";
      list += std::to_string(values[i]);
    }
    list.push_back(']');
    Raw(col, key, list);
  }

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

void WriteFilter(TomlOut& t, const Args& a) {
  t.Header(0, "FilterParams", false);
  const size_t col = 2;
  if (const auto& pids = a.*kExcludedPidsField.member) {
    t.Numbers(col, kExcludedPidsField.keys.toml, *pids);
  }
  for (const auto& f : kAgeFields) {
    if (const auto& age = a.*f.member) t.String(col, f.keys.toml, DurationString(*age));
  }
  for (const auto& f : kPatternFields) t.Regex(col, f.keys.toml, a.*f.member);
  for (const auto& f : kSwitchFields) t.Bool(col, f.keys.toml, a.*f.member);
  if (const auto& sig = a.*kSignalField.member) {
    t.Number(col, kSignalField.keys.toml, sig->ToNative());
  }
  if (const auto& reviewed = a.*kReviewedField.member) {
    t.String(col, kReviewedField.keys.toml, *reviewed);
  }
}

void WriteIds(TomlOut& t, std::string_view path, const char* const keys[4], const uint32_t ids[4]) {
  t.Header(2, path, false);
  for (int i = 0; i < 4; ++i) t.Number(4, keys[i], ids[i]);
}

void WriteConn(TomlOut& t, const ProcConn& c) {
  t.Header(2, "Process.Connections", true);
  const size_t col = 4;
  t.Text(col, "LocalAddr", c.Local);
  if (c.LocalPort) t.Number(col, "LocalPort", *c.LocalPort);
  t.Text(col, "RemoteAddr", c.Remote);
  if (c.RemotePort) t.Number(col, "RemotePort", *c.RemotePort);
  t.Text(col, "ConnType", c.ConnectionType);
  t.Text(col, "Status", c.Status);
}

void WriteProcess(TomlOut& t, const ProcInfo& p) {
  static constexpr const char* kUidKeys[4] = {"RUID", "EUID", "SUID", "FSUID"};
  static constexpr const char* kGidKeys[4] = {"RGID", "EGID", "SGID", "FSGID"};
  t.Header(0, "Process", true);
  const size_t col = 2;
  t.Text(col, "CommandLine", p.Cmd);
  t.Text(col, "ProcessName", p.Name);
  t.Text(col, "ProcessBinary", p.Bin);
  t.Number(col, "PID", p.PID);
  if (p.Start) t.Raw(col, "ProcessStartTime", Rfc3339(*p.Start));
  t.Numbers(col, "GIDAccess", p.AssociatedGIDs);
  if (p.UIDs) {
    const ProcUIDs& u = *p.UIDs;
    const uint32_t ids[4] = {u.Real.value, u.Effective.value, u.Set.value, u.FsSet.value};
    WriteIds(t, "Process.UIDs", kUidKeys, ids);
  }
  if (p.GIDs) {
    const ProcGIDs& g = *p.GIDs;
    const uint32_t ids[4] = {g.Real.value, g.Effective.value, g.Set.value, g.FsSet.value};
    WriteIds(t, "Process.GIDs", kGidKeys, ids);
  }
  if (p.Connections) {
    for (const auto& c : *p.Connections) {
      if (c) WriteConn(t, *c);
    }
  }
}

}  // namespace

std::string EncodeToml(const Procs& doc) {
  TomlOut t;
  WriteFilter(t, *doc.Filter);
  if (*doc.Processes) {
    for (const auto& p : **doc.Processes) {
      if (p) WriteProcess(t, *p);
    }
  }
  if (doc.Remaining) {  // a table of its own: TOML has no plain pairs after the tables
    t.Header(0, "Remaining", false);
    t.Numbers(2, "PIDs", *doc.Remaining);
  }
  return t.Take();
}

}  // namespace vantrel
