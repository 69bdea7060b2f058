// The TOML encoding: within each table its plain pairs first and then its nested tables,
// two spaces of indentation per level below the root, a blank line before every
// array-of-tables header. Absent values leave their key out.
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "report/report.h"
#include "report/schema.h"
#include "report/text_escape.h"

namespace vantrel {
namespace {

class TomlOut {
 public:
  explicit TomlOut(const Zone& zone) : zone_(zone) {}

  const Zone& zone() const { return zone_; }

  // A table header at `col`, for the table `key` inside `parent` (empty at the root); a
  // nested table's header follows its parent's pairs directly.
  void Header(size_t col, std::string_view parent, std::string_view key, bool array) {
    if (array || (col == 0 && !out_.empty())) out_.push_back('\n');
    out_.append(col, ' ');
    out_ += array ? "[[" : "[";
    if (!parent.empty()) {
      out_.append(parent);
      out_.push_back('.');
    }
    out_.append(key);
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

  void Strings(size_t col, std::string_view key, const std::vector<std::string>& texts) {
    std::string list = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) list += ", ";
      AppendTomlString(list, texts[i]);
    }
    list.push_back(']');
    Raw(col, key, list);
  }

  std::string Take() { return std::move(out_); }

 private:
  const Zone& zone_;
  std::string out_;
};

template <schema::Kind K, class V>
void WritePair(TomlOut& t, size_t col, std::string_view key, const V& v) {
  using schema::Kind;
  if constexpr (K == Kind::kText || K == Kind::kNote) {
    t.Text(col, key, v);
  } else if constexpr (K == Kind::kPid) {
    t.Number(col, key, v);
  } else if constexpr (K == Kind::kSwitch) {
    t.Bool(col, key, v);
  } else if constexpr (K == Kind::kGivenSwitch) {
    if (v) t.Bool(col, key, v);
  } else if constexpr (K == Kind::kId) {
    t.Number(col, key, v.value);
  } else if constexpr (K == Kind::kTime) {
    if (v) t.Raw(col, key, Rfc3339(t.zone(), *v));
  } else if constexpr (K == Kind::kPort || K == Kind::kGivenPid) {
    if (v) t.Number(col, key, *v);
  } else if constexpr (K == Kind::kDuration) {
    if (v) t.String(col, key, DurationString(*v));
  } else if constexpr (K == Kind::kPattern || K == Kind::kGivenPattern) {
    t.Regex(col, key, v);
  } else if constexpr (K == Kind::kSignal) {
    if (v) t.Number(col, key, v->ToNative());
  } else if constexpr (K == Kind::kPidList || K == Kind::kGivenPids) {
    if (v) t.Numbers(col, key, *v);
  } else if constexpr (K == Kind::kGivenTexts) {
    if (v) t.Strings(col, key, *v);
  } else {
    static_assert(K == Kind::kGroupList);
    t.Numbers(col, key, v);
  }
}

template <class Record>
void WriteTable(TomlOut& t, size_t col, std::string_view parent, std::string_view key, bool array,
                const Record& r);

// An absent nested record has no table; an absent list of records, or an entry without a
// record, no entry.
template <schema::Kind K, class V>
void WriteNested(TomlOut& t, size_t col, std::string_view parent, std::string_view key,
                 const V& v) {
  if constexpr (K == schema::Kind::kIds) {
    if (v) WriteTable(t, col, parent, key, false, *v);
  } else {
    static_assert(K == schema::Kind::kRecords);
    if (!v) return;
    for (const auto& r : *v) {
      if (r) WriteTable(t, col, parent, key, true, *r);
    }
  }
}

// A record's table: its header at `col`, its pairs two deeper, then its nested tables with
// their headers there. The report's tables nest two deep at most, so a nested table's path
// is its parent's key and its own.
template <class Record>
void WriteTable(TomlOut& t, size_t col, std::string_view parent, std::string_view key, bool array,
                const Record& r) {
  const auto& fields = schema::FieldsOf(r);
  t.Header(col, parent, key, array);
  schema::ForEachField(fields, [&](const auto& f) {
    constexpr schema::Kind kKind = schema::kKindOf<decltype(f)>;
    if constexpr (!schema::IsTomlTable(kKind)) WritePair<kKind>(t, col + 2, f.keys.toml, f.Of(r));
  });
  schema::ForEachField(fields, [&](const auto& f) {
    constexpr schema::Kind kKind = schema::kKindOf<decltype(f)>;
    if constexpr (schema::IsTomlTable(kKind)) {
      WriteNested<kKind>(t, col + 2, key, f.keys.toml, f.Of(r));
    }
  });
}

}  // namespace

std::string EncodeToml(const Procs& doc) {
  TomlOut t(*doc.zone);
  WriteTable(t, 0, "", schema::kFilterSection.toml, false, *doc.Filter);
  WriteNested<schema::Kind::kRecords>(t, 0, "", schema::kProcessList.toml, *doc.Processes);
  if (doc.Remaining) {  // a table of its own: TOML has no plain pairs after the tables
    t.Header(0, "", schema::kRemainingList.toml, false);
    t.Numbers(2, schema::kRemainingPids, *doc.Remaining);
  }
  return t.Take();
}

}  // namespace vantrel
