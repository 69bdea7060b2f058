// The YAML encoding: block mappings indented by two spaces, sequences at their key's own
// indentation, no document markers, one line break at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "report/report.h"
#include "report/schema.h"
#include "report/yaml_scalar.h"

namespace vantrel {
namespace {

class YamlOut {
 public:
  explicit YamlOut(const Zone& zone) : zone_(zone) {}

  const Zone& zone() const { return zone_; }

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
    TextValue(col, *text);
  }

  // A sequence entry that is a text, at the indentation `col` of its key.
  void TextItem(size_t col, std::string_view text) {
    Indent(col);
    out_ += "- ";
    TextValue(col, text);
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
  // A text and the line break after it, for a key or an entry at `col`.
  void TextValue(size_t col, std::string_view text) {
    switch (YamlTextStyle(text)) {
      case YamlStyle::kPlain:
        out_.append(text);
        out_.push_back('\n');
        break;
      case YamlStyle::kLiteral:
        AppendYamlLiteral(out_, text, col);
        break;
      case YamlStyle::kDoubleQuoted:
        AppendYamlDoubleQuoted(out_, text);
        out_.push_back('\n');
        break;
    }
  }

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

  const Zone& zone_;
  std::string out_;
  bool dash_ = false;
};

// A list of numbers; an absent list is written as an empty one.
template <class T>
void WriteNumbers(YamlOut& y, size_t col, std::string_view key, const std::vector<T>* values) {
  if (!values || values->empty()) return y.Raw(col, key, "[]");
  y.Open(col, key);
  for (T v : *values) y.ScalarItem(col, std::to_string(v));
}

void WriteTexts(YamlOut& y, size_t col, std::string_view key,
                const std::vector<std::string>& texts) {
  if (texts.empty()) return y.Raw(col, key, "[]");
  y.Open(col, key);
  for (const std::string& text : texts) y.TextItem(col, text);
}

template <class Record>
void WriteRecord(YamlOut& y, const Record& r, size_t col);

// A list of records, each a mapping whose first key stands on its "- " line; an entry
// without a record is null. An absent list is written as an empty one.
template <class Record>
void WriteRecords(YamlOut& y, size_t col, std::string_view key,
                  const std::optional<std::vector<std::shared_ptr<Record>>>& list) {
  if (!list || list->empty()) return y.Raw(col, key, "[]");
  y.Open(col, key);
  for (const auto& r : *list) {
    if (r) {
      y.MappingItem();
      WriteRecord(y, *r, col + 2);
    } else {
      y.ScalarItem(col, "null");
    }
  }
}

template <schema::Kind K, class V>
void WriteMember(YamlOut& y, size_t col, std::string_view key, const V& v) {
  using schema::Kind;
  if constexpr (K == Kind::kText || K == Kind::kNote) {
    y.Text(col, key, v);
  } else if constexpr (K == Kind::kPid) {
    y.Number(col, key, v);
  } else if constexpr (K == Kind::kSwitch || K == Kind::kGivenSwitch) {
    y.Bool(col, key, v);
  } else if constexpr (K == Kind::kGivenTexts) {
    WriteTexts(y, col, key, *v);
  } else if constexpr (K == Kind::kId) {
    y.Number(col, key, v.value);
  } else if constexpr (K == Kind::kTime) {
    y.Raw(col, key, v ? Rfc3339(y.zone(), *v) : "null");
  } else if constexpr (K == Kind::kPort || K == Kind::kGivenPid) {
    y.Number(col, key, *v);
  } else if constexpr (K == Kind::kDuration) {
    y.Raw(col, key, v ? DurationString(*v) : "null");
  } else if constexpr (K == Kind::kPattern || K == Kind::kGivenPattern) {
    y.Regex(col, key, v);
  } else if constexpr (K == Kind::kSignal) {
    if (!v) return y.Raw(col, key, "null");
    y.Number(col, key, v->ToNative());
  } else if constexpr (K == Kind::kPidList || K == Kind::kGivenPids) {
    WriteNumbers(y, col, key, v ? &*v : nullptr);
  } else if constexpr (K == Kind::kGroupList) {
    WriteNumbers(y, col, key, &v);
  } else if constexpr (K == Kind::kIds) {
    if (!v) return y.Raw(col, key, "null");
    y.Open(col, key);
    WriteRecord(y, *v, col + 2);
  } else {
    static_assert(K == Kind::kRecords);
    WriteRecords(y, col, key, v);
  }
}

// A record's entries, each at `col`.
template <class Record>
void WriteRecord(YamlOut& y, const Record& r, size_t col) {
  schema::ForEachField(schema::FieldsOf(r), [&](const auto& f) {
    constexpr schema::Kind kKind = schema::kKindOf<decltype(f)>;
    const auto& value = f.Of(r);
    if constexpr (schema::IsLeftOutWhenAbsent(kKind)) {
      if (!value) return;
    }
    WriteMember<kKind>(y, col, f.keys.yaml, value);
  });
}

}  // namespace

std::string EncodeYaml(const Procs& doc) {
  YamlOut y(*doc.zone);
  y.Open(0, schema::kFilterSection.yaml);
  WriteRecord(y, *doc.Filter, 2);
  WriteRecords(y, 0, schema::kProcessList.yaml, *doc.Processes);
  if (doc.Remaining) WriteNumbers(y, 0, schema::kRemainingList.yaml, doc.Remaining);
  return y.Take();
}

}  // namespace vantrel
