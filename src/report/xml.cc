// The XML encoding: "xml" puts every start tag on a line of its own, indented by two
// spaces per level; "cxml" has nothing between the tags. No declaration, no namespaces,
// and never the self-closing form.
#include <cstdint>
#include <string>
#include <vector>

#include "common/time_text.h"
#include "report/report.h"
#include "report/schema.h"
#include "report/text_escape.h"

namespace vantrel {
namespace {

// The attributes of one start tag, in the order they are added.
class Attrs {
 public:
  // The leading space lets text() follow an element name directly. Only the value is escaped; the
  // name goes out as given, so it must already be a valid XML name.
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
  // An absent text leaves the attribute out, while a present but empty one is written as name="".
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

// Appends tags to one string and keeps the elements still open on a stack, so each Start needs a
// matching End, innermost first. With indentation, an element a around a leaf b holding 1 comes
// out as <a>, then on a new line two spaces and <b>1</b>, then </a> on a line of its own.
class XmlWriter {
 public:
  XmlWriter(bool indent, const Zone& zone) : indent_(indent), zone_(zone) {}

  const Zone& zone() const { return zone_; }

  void Start(std::string_view name, const Attrs& attrs = {}) {
    if (!open_.empty()) {
      open_.back().has_children = true;
      // The depth is taken before this element is pushed: with two elements open, its tag is
      // indented by four spaces. The root has no parent and so gets no line break before it.
      Newline(open_.size());
    }
    out_.push_back('<');
    out_.append(name);
    out_.append(attrs.text());
    out_.push_back('>');
    open_.push_back({name, false});
  }

  // Leaves has_children unset, so the end tag follows the text directly and no indentation becomes
  // part of the value.
  void Text(std::string_view text) { AppendXmlEscaped(out_, text); }

  void End() {
    // A copy, because pop_back destroys the entry that the lines below still read.
    const Open e = open_.back();
    open_.pop_back();
    // After the pop, the stack size is the depth at which the start tag was written, so the two
    // tags line up. An element without children closes on the same line.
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
    // Not owned: the characters of the name must stay valid until the matching End.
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
  const Zone& zone_;
  std::vector<Open> open_;
};

// The kind picks the branch at compile time; a kind that no branch handles fails the static_assert
// instead of being dropped silently.
template <schema::Kind K, class V>
void AddAttribute(Attrs& attrs, const Zone& zone, std::string_view name, const V& v) {
  using schema::Kind;
  if constexpr (K == Kind::kText || K == Kind::kNote) {
    attrs.AddText(name, v);
  } else if constexpr (K == Kind::kPid) {
    attrs.AddNumber(name, v);
  } else if constexpr (K == Kind::kSwitch) {
    attrs.AddBool(name, v);
  } else if constexpr (K == Kind::kGivenSwitch) {
    // Written only when true, whereas a kSwitch also writes "false".
    if (v) attrs.AddBool(name, v);
  } else if constexpr (K == Kind::kId) {
    attrs.AddNumber(name, v.value);
  } else if constexpr (K == Kind::kTime) {
    if (v) attrs.Add(name, Rfc3339(zone, *v));
  } else if constexpr (K == Kind::kPort || K == Kind::kGivenPid) {
    if (v) attrs.AddNumber(name, *v);
  } else if constexpr (K == Kind::kDuration) {
    // The bare tick count, not the DurationString text that the TOML and YAML encodings use.
    if (v) attrs.AddNumber(name, v->count());
  } else if constexpr (K == Kind::kPattern || K == Kind::kGivenPattern) {
    attrs.AddRegex(name, v);
  } else {
    static_assert(K == Kind::kSignal);
    if (v) attrs.AddNumber(name, v->ToNative());
  }
}

template <class Record>
void WriteRecord(XmlWriter& w, std::string_view element, const Record& r);

// A null `values` still writes the element, with no entries in it; callers that want no element
// must skip the call.
template <class T>
void WriteNumbers(XmlWriter& w, const schema::Keys& keys, const std::vector<T>* values) {
  w.Start(keys.xml);
  if (values) {
    for (T v : *values) w.Leaf(keys.xml_entry, std::to_string(v));
  }
  w.End();
}

// A list always has its element; an entry without a record is left out.
template <class Record>
void WriteRecords(XmlWriter& w, const schema::Keys& keys,
                  const std::optional<std::vector<std::shared_ptr<Record>>>& list) {
  w.Start(keys.xml);
  if (list) {
    for (const auto& r : *list) {
      if (r) WriteRecord(w, keys.xml_entry, *r);
    }
  }
  w.End();
}

template <schema::Kind K, class V>
void WriteElement(XmlWriter& w, const schema::Keys& keys, const V& v) {
  using schema::Kind;
  if constexpr (K == Kind::kPidList) {
    WriteNumbers(w, keys, v ? &*v : nullptr);
  } else if constexpr (K == Kind::kGroupList) {
    WriteNumbers(w, keys, &v);
  } else if constexpr (K == Kind::kGivenPids) {
    if (v) WriteNumbers(w, keys, &*v);
  } else if constexpr (K == Kind::kGivenTexts) {
    if (!v) return;
    w.Start(keys.xml);
    for (const std::string& text : *v) w.Leaf(keys.xml_entry, text);
    w.End();
  } else if constexpr (K == Kind::kIds) {
    // A present record gets two levels: the field's own element, and inside it one entry element
    // that carries the attributes.
    if (!v) return;
    w.Start(keys.xml);
    WriteRecord(w, keys.xml_entry, *v);
    w.End();
  } else {
    static_assert(K == Kind::kRecords);
    WriteRecords(w, keys, v);
  }
}

// A record as an element: its values that are attributes, then those that are elements.
template <class Record>
void WriteRecord(XmlWriter& w, std::string_view element, const Record& r) {
  const auto& fields = schema::FieldsOf(r);
  Attrs attrs;
  // Attributes need a pass of their own, since Start writes the whole start tag at once and
  // nothing can be added to it after a child is out.
  schema::ForEachField(fields, [&](const auto& f) {
    constexpr schema::Kind kKind = schema::kKindOf<decltype(f)>;
    if constexpr (!schema::IsXmlElement(kKind)) {
      AddAttribute<kKind>(attrs, w.zone(), f.keys.xml, f.Of(r));
    }
  });
  w.Start(element, attrs);
  schema::ForEachField(fields, [&](const auto& f) {
    constexpr schema::Kind kKind = schema::kKindOf<decltype(f)>;
    if constexpr (schema::IsXmlElement(kKind)) WriteElement<kKind>(w, f.keys, f.Of(r));
  });
  w.End();
}

}  // namespace

// The zone, Filter and Processes are dereferenced unchecked and must be set; a null Remaining
// leaves its element out. The result has no line break at the end, even when indented.
std::string EncodeXml(const Procs& doc, bool indent) {
  XmlWriter w(indent, *doc.zone);
  w.Start(Procs::XMLName);
  WriteRecord(w, schema::kFilterSection.xml, *doc.Filter);
  WriteRecords(w, schema::kProcessList, *doc.Processes);
  if (doc.Remaining) WriteNumbers(w, schema::kRemainingList, doc.Remaining);
  w.End();
  return w.Take();
}

}  // namespace vantrel
