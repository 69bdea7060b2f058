// The XML encoding: "xml" puts every start tag on a line of its own, indented by two
// spaces per level; "cxml" has nothing between the tags. No declaration, no namespaces,
// and never the self-closing form.
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "report/filter_fields.h"
#include "report/report.h"
#include "report/text_escape.h"

namespace vantrel {
namespace {

// The attributes of one start tag, in the order they are added.
class Attrs {
 public:
  void Add(std::string_view name, std::string_view value) {
    text_.push_back(' ');
    text_.append(name);
    text_ += "=\"";
    AppendXmlEscaped(text_, value);
    text_.push_back('"');
  }
  template <class T>
  void AddNumber(std::string_view name, T value) {
    Add(name, std::to_string(value));
  }
  void AddBool(std::string_view name, bool value) { Add(name, value ? "true" : "false"); }
  void AddText(std::string_view name, const std::optional<std::string>& value) {
    if (value) Add(name, *value);
  }
  void AddRegex(std::string_view name, const std::optional<RegexArg>& re) {
    if (re) Add(name, re->MarshalText());
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class XmlWriter {
 public:
  explicit XmlWriter(bool indent) : indent_(indent) {}

  void Start(std::string_view name, const Attrs& attrs = {}) {
    if (!open_.empty()) {
      open_.back().has_children = true;
      Newline(open_.size());
    }
    out_.push_back('<');
    out_.append(name);
    out_.append(attrs.text());
    out_.push_back('>');
    open_.push_back({name, false});
  }

  void Text(std::string_view text) { AppendXmlEscaped(out_, text); }

  void End() {
    const Open e = open_.back();
    open_.pop_back();
    if (e.has_children) Newline(open_.size());
    out_ += "</";
    out_.append(e.name);
    out_.push_back('>');
  }

  // An element holding only text.
  void Leaf(std::string_view name, std::string_view text) {
    Start(name);
    Text(text);
    End();
  }

  std::string Take() { return std::move(out_); }

 private:
  struct Open {
    std::string_view name;
    bool has_children;
  };

  void Newline(size_t depth) {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  std::string out_;
  bool indent_;
  std::vector<Open> open_;
};

void WriteFilter(XmlWriter& w, const Args& a) {
  Attrs attrs;
  for (const auto& f : kAgeFields) {
    if (const auto& age = a.*f.member) attrs.AddNumber(f.keys.xml, age->count());
  }
  for (const auto& f : kPatternFields) attrs.AddRegex(f.keys.xml, a.*f.member);
  for (const auto& f : kSwitchFields) attrs.AddBool(f.keys.xml, a.*f.member);
  if (const auto& sig = a.*kSignalField.member) {
    attrs.AddNumber(kSignalField.keys.xml, sig->ToNative());
  }
  attrs.AddText(kReviewedField.keys.xml, a.*kReviewedField.member);
  w.Start("filter", attrs);
  w.Start(kExcludedPidsField.keys.xml);
  if (const auto& pids = a.*kExcludedPidsField.member) {
    for (int32_t pid : *pids) w.Leaf("pid", std::to_string(pid));
  }
  w.End();
  w.End();
}

void WriteIds(XmlWriter& w, std::string_view wrapper, std::string_view element,
              const char* const names[4], const uint32_t ids[4]) {
  Attrs attrs;
  for (int i = 0; i < 4; ++i) attrs.AddNumber(names[i], ids[i]);
  w.Start(wrapper);
  w.Start(element, attrs);
  w.End();
  w.End();
}

void WriteConn(XmlWriter& w, const ProcConn& c) {
  Attrs attrs;
  attrs.AddText("localAddr", c.Local);
  if (c.LocalPort) attrs.AddNumber("localPort", *c.LocalPort);
  attrs.AddText("remoteAddr", c.Remote);
  if (c.RemotePort) attrs.AddNumber("remotePort", *c.RemotePort);
  attrs.AddText("connType", c.ConnectionType);
  attrs.AddText("status", c.Status);
  w.Start("conn", attrs);
  w.End();
}

void WriteProcess(XmlWriter& w, const ProcInfo& p) {
  static constexpr const char* kUidNames[4] = {"ruid", "euid", "suid", "fsuid"};
  static constexpr const char* kGidNames[4] = {"rgid", "egid", "sgid", "fsgid"};
  Attrs attrs;
  attrs.AddText("cmd", p.Cmd);
  attrs.AddText("name", p.Name);
  attrs.AddText("bin", p.Bin);
  attrs.AddNumber("pid", p.PID);
  if (p.Start) attrs.Add("startTime", Rfc3339(*p.Start));
  w.Start("process", attrs);
  if (p.UIDs) {
    const ProcUIDs& u = *p.UIDs;
    const uint32_t ids[4] = {u.Real.value, u.Effective.value, u.Set.value, u.FsSet.value};
    WriteIds(w, "uids", "uid", kUidNames, ids);
  }
  if (p.GIDs) {
    const ProcGIDs& g = *p.GIDs;
    const uint32_t ids[4] = {g.Real.value, g.Effective.value, g.Set.value, g.FsSet.value};
    WriteIds(w, "gids", "gid", kGidNames, ids);
  }
  w.Start("gidPerms");
  for (uint32_t gid : p.AssociatedGIDs) w.Leaf("gid", std::to_string(gid));
  w.End();
  w.Start("connections");
  if (p.Connections) {
    for (const auto& c : *p.Connections) {
      if (c) WriteConn(w, *c);
    }
  }
  w.End();
  w.End();
}

}  // namespace

std::string EncodeXml(const Procs& doc, bool indent) {
  XmlWriter w(indent);
  w.Start(Procs::XMLName);
  WriteFilter(w, *doc.Filter);
  w.Start("processes");
  if (*doc.Processes) {
    for (const auto& p : **doc.Processes) {
      if (p) WriteProcess(w, *p);
    }
  }
  w.End();
  if (doc.Remaining) {
    w.Start("remaining");
    for (int32_t pid : *doc.Remaining) w.Leaf("pid", std::to_string(pid));
    w.End();
  }
  w.End();
  return w.Take();
}

}  // namespace vantrel
