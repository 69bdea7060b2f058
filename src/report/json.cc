// The JSON encoding: "json" indents by two spaces per level, "cjson" has no whitespace
// outside strings.
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "report/report.h"
#include "report/schema.h"
#include "report/text_escape.h"

namespace vantrel {
namespace {

// Builds the text front to back in out_. Separators come from the counts in open_, so callers
// write none: a container's first member raises its count from 0 to 1 without a comma, later ones
// put the comma first. Begin and End calls have to pair up, and inside an object a Key has to come
// before each value.
class JsonWriter {
 public:
  JsonWriter(bool indent, const Zone& zone) : indent_(indent), zone_(zone) {}

  const Zone& zone() const { return zone_; }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // Needs an open object, since NextMember reads open_.back(). The flag makes the coming value
  // skip its own separator, which the key has already written.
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
  // Text goes out unescaped, so this takes only literals and numbers; strings go through
  // AppendJsonString.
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
    // The root value has no container: open_ is empty, so back() must not be called, and no comma
    // or line break precedes the value.
    if (!open_.empty()) NextMember();
  }

  void NextMember() {
    if (open_.back() > 0) out_.push_back(',');
    ++open_.back();
    Newline(open_.size());
  }

  void Open(char c) {
    // Runs before the push, so the new container counts as a member of its parent and not of
    // itself.
    BeforeValue();
    out_.push_back(c);
    open_.push_back(0);
  }

  void Close(char c) {
    // Read before the pop, which discards the count. The pop precedes Newline so that the bracket
    // lines up with its parent's level; an empty container closes on the same line, as in [].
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
  // Held by reference: the zone has to outlive the writer.
  const Zone& zone_;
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

template <class T>
void Numbers(JsonWriter& w, const std::vector<T>& values) {
  w.BeginArray();
  for (T v : values) w.Int(v);
  w.EndArray();
}

void Texts(JsonWriter& w, const std::vector<std::string>& texts) {
  w.BeginArray();
  for (const std::string& s : texts) w.String(s);
  w.EndArray();
}

template <class Record>
void WriteRecord(JsonWriter& w, const Record& r);

// A list of records; an entry without a record is null.
template <class Record>
void WriteRecords(JsonWriter& w, const std::optional<std::vector<std::shared_ptr<Record>>>& list) {
  Optional(w, list, [&](const std::vector<std::shared_ptr<Record>>& records) {
    w.BeginArray();
    for (const auto& r : records) {
      if (r) {
        WriteRecord(w, *r);
      } else {
        w.Null();
      }
    }
    w.EndArray();
  });
}

template <schema::Kind K, class V>
void WriteValue(JsonWriter& w, const V& v) {
  using schema::Kind;
  if constexpr (K == Kind::kText || K == Kind::kNote) {
    Optional(w, v, [&](const std::string& s) { w.String(s); });
  } else if constexpr (K == Kind::kPid) {
    w.Int(v);
  } else if constexpr (K == Kind::kSwitch || K == Kind::kGivenSwitch) {
    w.Bool(v);
  } else if constexpr (K == Kind::kId) {
    w.Int(v.value);
  } else if constexpr (K == Kind::kTime) {
    Optional(w, v, [&](TimePoint t) { w.String(Rfc3339(w.zone(), t)); });
  } else if constexpr (K == Kind::kPort) {
    Optional(w, v, [&](uint16_t port) { w.Int(port); });
  } else if constexpr (K == Kind::kDuration) {
    // A bare count of Duration's ticks: 1h30m is written as 5400000000000.
    Optional(w, v, [&](Duration d) { w.Int(d.count()); });
  } else if constexpr (K == Kind::kPattern || K == Kind::kGivenPattern) {
    Optional(w, v, [&](const RegexArg& re) { w.String(re.MarshalText()); });
  } else if constexpr (K == Kind::kGivenPid) {
    Optional(w, v, [&](int32_t pid) { w.Int(pid); });
  } else if constexpr (K == Kind::kGivenTexts) {
    Optional(w, v, [&](const std::vector<std::string>& texts) { Texts(w, texts); });
  } else if constexpr (K == Kind::kSignal) {
    Optional(w, v, [&](const SigArg& s) { w.Int(s.ToNative()); });
  } else if constexpr (K == Kind::kPidList || K == Kind::kGivenPids) {
    Optional(w, v, [&](const std::vector<int32_t>& pids) { Numbers(w, pids); });
  } else if constexpr (K == Kind::kGroupList) {
    // The list is not optional, so an empty one is written as [] and null does not occur.
    Numbers(w, v);
  } else if constexpr (K == Kind::kIds) {
    Optional(w, v, [&](const auto& ids) { WriteRecord(w, ids); });
  } else {
    // A new Kind without a branch above stops the build here instead of being written as a list of
    // records.
    static_assert(K == Kind::kRecords);
    WriteRecords(w, v);
  }
}

template <class Record>
void WriteRecord(JsonWriter& w, const Record& r) {
  w.BeginObject();
  schema::ForEachField(schema::FieldsOf(r), [&](const auto& f) {
    constexpr schema::Kind kKind = schema::kKindOf<decltype(f)>;
    const auto& value = f.Of(r);
    if constexpr (schema::IsLeftOutWhenAbsent(kKind)) {
      // Leaves before Key, so neither key nor comma appears; a key without its value would leave
      // after_key_ set. An optional holding 0 is present and still written: a remote port 0 stays,
      // an absent local port goes.
      if (!value) return;
    }
    w.Key(f.keys.json);
    WriteValue<kKind>(w, value);
  });
  w.EndObject();
}

}  // namespace

std::string EncodeJson(const Procs& doc, bool indent) {
  JsonWriter w(indent, *doc.zone);
  // A typical record takes about 400 bytes condensed and 650 indented; reserving up front
  // spares the large report a chain of reallocations that would each copy everything written
  // so far and, at the moment of each copy, hold the text twice.
  if (doc.Processes && *doc.Processes) {
    // For 1000 indented records this reserves 4096 + 1000 * 700 = 704096 bytes. It is only a
    // starting capacity; longer text still grows the buffer.
    w.Reserve(4096 + (*doc.Processes)->size() * (indent ? 700 : 450));
  }
  w.BeginObject();
  w.Key(schema::kFilterSection.json);
  WriteRecord(w, *doc.Filter);
  w.Key(schema::kProcessList.json);
  WriteRecords(w, *doc.Processes);
  // A null pointer leaves the key out, while an empty list is written as [].
  if (doc.Remaining) {
    w.Key(schema::kRemainingList.json);
    Numbers(w, *doc.Remaining);
  }
  w.EndObject();
  return w.Take();
}

}  // namespace vantrel
