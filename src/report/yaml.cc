// The YAML encoding: block mappings indented by two spaces, sequences at their key's own
// indentation, no document markers, one line break at the end.
#include <cstdint>
#include <string>

#include "common/time_text.h"
#include "report/filter_fields.h"
#include "report/report.h"
#include "report/yaml_scalar.h"

namespace vantrel {
namespace {

class YamlOut {
 public:
  // A key and a scalar written as it is ("null", "[]", a number, a time, ...).
  void Raw(size_t col, std::string_view key, std::string_view value) {
    KeyLine(col, key);
    out_ += ": ";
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

  void Text(size_t col, std::string_view key, const std::optional<std::string>& text) {
    if (!text) return Raw(col, key, "null");
    KeyLine(col, key);
    out_ += ": ";
    switch (YamlTextStyle(*text)) {
      case YamlStyle::kPlain:
        out_.append(*text);
        out_.push_back('\n');
        break;
      case YamlStyle::kLiteral:
        AppendYamlLiteral(out_, *text, col);
        break;
      case YamlStyle::kDoubleQuoted:
        AppendYamlDoubleQuoted(out_, *text);
        out_.push_back('\n');
        break;
    }
  }

  void Regex(size_t col, std::string_view key, const std::optional<RegexArg>& re) {
    if (!re) return Raw(col, key, "null");
    const std::string text = re->MarshalText();
    if (YamlExpressionIsPlain(text)) return Raw(col, key, text);
    KeyLine(col, key);
    out_ += ": ";
    AppendYamlDoubleQuoted(out_, text);
    out_.push_back('\n');
  }

  // A key whose value follows on the next lines.
  void Open(size_t col, std::string_view key) {
    KeyLine(col, key);
    out_ += ":\n";
  }

  // A sequence entry that is a scalar, at the indentation `col` of its key.
  void ScalarItem(size_t col, std::string_view value) {
    Indent(col);
    out_ += "- ";
    out_.append(value);
    out_.push_back('\n');
  }

  // A sequence entry that is a mapping: its first key goes on the "- " line at `col`, its
  // other keys line up under it at col + 2.
  void MappingItem() { dash_ = true; }

  std::string Take() { return std::move(out_); }

 private:
  void KeyLine(size_t col, std::string_view key) {
    Indent(col);
    out_.append(key);
  }

  void Indent(size_t col) {
    if (dash_) {
      out_.append(col - 2, ' ');
      out_ += "- ";
      dash_ = false;
    } else {
      out_.append(col, ' ');
    }
  }

  std::string out_;
  bool dash_ = false;
};

void Age(YamlOut& y, size_t col, std::string_view key, const std::optional<Duration>& d) {
  y.Raw(col, key, d ? DurationString(*d) : "null");
}

void WriteFilter(YamlOut& y, const Args& a, size_t col) {
  const auto& pids = a.*kExcludedPidsField.member;
  if (pids && !pids->empty()) {
    y.Open(col, kExcludedPidsField.keys.yaml);
    for (int32_t pid : *pids) y.ScalarItem(col, std::to_string(pid));
  } else {
    y.Raw(col, kExcludedPidsField.keys.yaml, "[]");
  }
  for (const auto& f : kAgeFields) Age(y, col, f.keys.yaml, a.*f.member);
  for (const auto& f : kPatternFields) y.Regex(col, f.keys.yaml, a.*f.member);
  for (const auto& f : kSwitchFields) y.Bool(col, f.keys.yaml, a.*f.member);
  if (const auto& sig = a.*kSignalField.member) {
    y.Number(col, kSignalField.keys.yaml, sig->ToNative());
  } else {
    y.Raw(col, kSignalField.keys.yaml, "null");
  }
  if (const auto& reviewed = a.*kReviewedField.member) {
    y.Text(col, kReviewedField.keys.yaml, reviewed);
  }
}

void WriteIds(YamlOut& y, size_t col, const char* const keys[4], const uint32_t ids[4]) {
  for (int i = 0; i < 4; ++i) y.Number(col, keys[i], ids[i]);
}

void WriteConn(YamlOut& y, const ProcConn& c, size_t col) {
  y.Text(col, "Local Address", c.Local);
  if (c.LocalPort) y.Number(col, "Local Port", *c.LocalPort);
  y.Text(col, "Remote Address", c.Remote);
  if (c.RemotePort) y.Number(col, "Remote Port", *c.RemotePort);
  y.Text(col, "Connection Type", c.ConnectionType);
  y.Text(col, "Status", c.Status);
}

void WriteProcess(YamlOut& y, const ProcInfo& p, size_t col) {
  static constexpr const char* kUidKeys[4] = {"Real (RUID)", "Effective (EUID)", "Set (SUID)",
                                              "Filesystem (FSUID)"};
  static constexpr const char* kGidKeys[4] = {"Real (RGID)", "Effective (EGID)", "Set (SGID)",
                                              "Filesystem (FSGID)"};
  y.Text(col, "Command Line", p.Cmd);
  y.Text(col, "Process Name", p.Name);
  y.Text(col, "Process Binary Executable", p.Bin);
  y.Number(col, "Process ID (PID)", p.PID);
  y.Raw(col, "Process Start/Creation Time", p.Start ? Rfc3339(*p.Start) : "null");
  if (p.UIDs) {
    const ProcUIDs& u = *p.UIDs;
    const uint32_t ids[4] = {u.Real.value, u.Effective.value, u.Set.value, u.FsSet.value};
    y.Open(col, "UIDs");
    WriteIds(y, col + 2, kUidKeys, ids);
  } else {
    y.Raw(col, "UIDs", "null");
  }
  if (p.GIDs) {
    const ProcGIDs& g = *p.GIDs;
    const uint32_t ids[4] = {g.Real.value, g.Effective.value, g.Set.value, g.FsSet.value};
    y.Open(col, "GIDs");
    WriteIds(y, col + 2, kGidKeys, ids);
  } else {
    y.Raw(col, "GIDs", "null");
  }
  if (p.AssociatedGIDs.empty()) {
    y.Raw(col, "GID Access", "[]");
  } else {
    y.Open(col, "GID Access");
    for (uint32_t gid : p.AssociatedGIDs) y.ScalarItem(col, std::to_string(gid));
  }
  if (p.Connections && !p.Connections->empty()) {
    y.Open(col, "Connections");
    for (const auto& c : *p.Connections) {
      if (c) {
        y.MappingItem();
        WriteConn(y, *c, col + 2);
      } else {
        y.ScalarItem(col, "null");
      }
    }
  } else {
    y.Raw(col, "Connections", "[]");
  }
}

}  // namespace

std::string EncodeYaml(const Procs& doc) {
  YamlOut y;
  y.Open(0, "Filter Parameters");
  WriteFilter(y, *doc.Filter, 2);
  const std::optional<ProcList>& procs = *doc.Processes;
  if (procs && !procs->empty()) {
    y.Open(0, "Process Info");
    for (const auto& p : *procs) {
      if (p) {
        y.MappingItem();
        WriteProcess(y, *p, 2);
      } else {
        y.ScalarItem(0, "null");
      }
    }
  } else {
    y.Raw(0, "Process Info", "[]");
  }
  if (doc.Remaining && doc.Remaining->empty()) {
    y.Raw(0, "Remaining PIDs", "[]");
  } else if (doc.Remaining) {
    y.Open(0, "Remaining PIDs");
    for (int32_t pid : *doc.Remaining) y.ScalarItem(0, std::to_string(pid));
  }
  return y.Take();
}

}  // namespace vantrel
