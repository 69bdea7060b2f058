// The JSON encoding: "json" indents by two spaces per level, "cjson" has no whitespace
// outside strings.
#include <cstdint>
#include <vector>

#include "common/time_text.h"
#include "report/filter_fields.h"
#include "report/report.h"
#include "report/text_escape.h"

namespace vantrel {
namespace {

class JsonWriter {
 public:
  explicit JsonWriter(bool indent) : indent_(indent) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  void Key(std::string_view key) {
    NextMember();
    AppendJsonString(out_, key);
    out_ += indent_ ? ": " : ":";
    after_key_ = true;
  }

  void Null() { Raw("null"); }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Int(int64_t v) { Raw(std::to_string(v)); }
  void String(std::string_view s) {
    BeforeValue();
    AppendJsonString(out_, s);
  }

  void Reserve(size_t bytes) { out_.reserve(bytes); }
  std::string Take() { return std::move(out_); }

 private:
  void Raw(std::string_view text) {
    BeforeValue();
    out_ += text;
  }

  // A value stands either right after its key or as the next element of an array.
  void BeforeValue() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (!open_.empty()) NextMember();
  }

  void NextMember() {
    if (open_.back() > 0) out_.push_back(',');
    ++open_.back();
    Newline(open_.size());
  }

  void Open(char c) {
    BeforeValue();
    out_.push_back(c);
    open_.push_back(0);
  }

  void Close(char c) {
    const bool had_members = open_.back() > 0;
    open_.pop_back();
    if (had_members) Newline(open_.size());
    out_.push_back(c);
  }

  void Newline(size_t depth) {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  std::string out_;
  bool indent_;
  bool after_key_ = false;
  std::vector<size_t> open_;  // members written so far, per open object or array
};

template <class T, class F>
void Optional(JsonWriter& w, const std::optional<T>& v, F write) {
  if (v) {
    write(*v);
  } else {
    w.Null();
  }
}

void Text(JsonWriter& w, const std::optional<std::string>& s) {
  Optional(w, s, [&](const std::string& v) { w.String(v); });
}

void Regex(JsonWriter& w, const std::optional<RegexArg>& re) {
  Optional(w, re, [&](const RegexArg& v) { w.String(v.MarshalText()); });
}

void Nanos(JsonWriter& w, const std::optional<Duration>& d) {
  Optional(w, d, [&](Duration v) { w.Int(v.count()); });
}

void WriteFilter(JsonWriter& w, const Args& a) {
  w.BeginObject();
  w.Key(kExcludedPidsField.keys.json);
  Optional(w, a.*kExcludedPidsField.member, [&](const std::vector<int32_t>& pids) {
    w.BeginArray();
    for (int32_t pid : pids) w.Int(pid);
    w.EndArray();
  });
  for (const auto& f : kAgeFields) {
    w.Key(f.keys.json);
    Nanos(w, a.*f.member);
  }
  for (const auto& f : kPatternFields) {
    w.Key(f.keys.json);
    Regex(w, a.*f.member);
  }
  for (const auto& f : kSwitchFields) {
    w.Key(f.keys.json);
    w.Bool(a.*f.member);
  }
  w.Key(kSignalField.keys.json);
  Optional(w, a.*kSignalField.member, [&](const SigArg& s) { w.Int(s.ToNative()); });
  if (const auto& reviewed = a.*kReviewedField.member) {
    w.Key(kReviewedField.keys.json);
    w.String(*reviewed);
  }
  w.EndObject();
}

void WriteIds(JsonWriter& w, const char* const keys[4], const uint32_t ids[4]) {
  w.BeginObject();
  for (int i = 0; i < 4; ++i) {
    w.Key(keys[i]);
    w.Int(ids[i]);
  }
  w.EndObject();
}

void WriteConn(JsonWriter& w, const ProcConn& c) {
  w.BeginObject();
  w.Key("local_addr");
  Text(w, c.Local);
  if (c.LocalPort) {
    w.Key("local_port");
    w.Int(*c.LocalPort);
  }
  w.Key("remote_addr");
  Text(w, c.Remote);
  if (c.RemotePort) {
    w.Key("remote_port");
    w.Int(*c.RemotePort);
  }
  w.Key("conn_type");
  Text(w, c.ConnectionType);
  w.Key("status");
  Text(w, c.Status);
  w.EndObject();
}

void WriteProcess(JsonWriter& w, const ProcInfo& p) {
  static constexpr const char* kUidKeys[4] = {"ruid", "euid", "suid", "fsuid"};
  static constexpr const char* kGidKeys[4] = {"rgid", "egid", "sgid", "fsgid"};
  w.BeginObject();
  w.Key("cmd");
  Text(w, p.Cmd);
  w.Key("name");
  Text(w, p.Name);
  w.Key("bin");
  Text(w, p.Bin);
  w.Key("pid");
  w.Int(p.PID);
  w.Key("start_time");
  Optional(w, p.Start, [&](TimePoint t) { w.String(Rfc3339(t)); });
  w.Key("uids");
  Optional(w, p.UIDs, [&](const ProcUIDs& u) {
    const uint32_t ids[4] = {u.Real.value, u.Effective.value, u.Set.value, u.FsSet.value};
    WriteIds(w, kUidKeys, ids);
  });
  w.Key("gids");
  Optional(w, p.GIDs, [&](const ProcGIDs& g) {
    const uint32_t ids[4] = {g.Real.value, g.Effective.value, g.Set.value, g.FsSet.value};
    WriteIds(w, kGidKeys, ids);
  });
  w.Key("gid_perms");
  w.BeginArray();
  for (uint32_t gid : p.AssociatedGIDs) w.Int(gid);
  w.EndArray();
  w.Key("conns");
  Optional(w, p.Connections, [&](const std::vector<std::shared_ptr<ProcConn>>& conns) {
    w.BeginArray();
    for (const auto& c : conns) {
      if (c) {
        WriteConn(w, *c);
      } else {
        w.Null();
      }
    }
    w.EndArray();
  });
  w.EndObject();
}

}  // namespace

std::string EncodeJson(const Procs& doc, bool indent) {
  JsonWriter w(indent);
  // A typical record takes about 400 bytes condensed and 650 indented; reserving up front
  // spares the large report a chain of reallocations that would each copy everything written
  // so far and, at the moment of each copy, hold the text twice.
  if (doc.Processes && *doc.Processes) {
    w.Reserve(4096 + (*doc.Processes)->size() * (indent ? 700 : 450));
  }
  w.BeginObject();
  w.Key("filter");
  WriteFilter(w, *doc.Filter);
  w.Key("processes");
  Optional(w, *doc.Processes, [&](const ProcList& procs) {
    w.BeginArray();
    for (const auto& p : procs) {
      if (p) {
        WriteProcess(w, *p);
      } else {
        w.Null();
      }
    }
    w.EndArray();
  });
  if (doc.Remaining) {
    w.Key("remaining");
    w.BeginArray();
    for (int32_t pid : *doc.Remaining) w.Int(pid);
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

}  // namespace vantrel
