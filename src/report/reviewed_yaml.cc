// The YAML reader ("yml" reports), on libyaml's event parser, which pulls the file's bytes
// as it needs them: the document is walked as it is parsed, without building a tree, and
// values the reader does not need are passed over by counting their depth. Aliases are
// never followed.
#include <yaml.h>

#include <string>

#include "common/time_text.h"
#include "report/reviewed_formats.h"
#include "report/schema.h"

namespace vantrel::reviewed {
namespace {

constexpr std::string_view kFilterKey = schema::kFilterSection.yaml;
constexpr std::string_view kProcessesKey = schema::kProcessList.yaml;
constexpr std::string_view kPidKey = schema::kPidField.keys.yaml;
constexpr std::string_view kStartKey = schema::kStartField.keys.yaml;

class Events {
 public:
  explicit Events(Input& in) : in_(in) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input(&parser_, &Events::ReadInput, &in_);
  }
  ~Events() {
    if (have_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // The next event; an error when the text does not parse.
  Result<const yaml_event_t*> Next() {
    if (have_) yaml_event_delete(&event_);
    have_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!have_) {
      std::string what = parser_.problem ? parser_.problem : "unreadable";
      if (parser_.context) what = std::string(parser_.context) + ", " + what;
      return Error("YAML, " + Mark(parser_.problem_mark) + ": " + what);
    }
    in_.ValueSeen();
    if (event_.type == YAML_SCALAR_EVENT && event_.data.scalar.length > kMaxValueBytes) {
      return ValueTooLong("YAML");
    }
    return &event_;
  }

  static std::string Mark(const yaml_mark_t& m) {
    return "line " + std::to_string(m.line + 1) + ", column " + std::to_string(m.column + 1);
  }

 private:
  // libyaml's read handler: 1 with the bytes read (none at the end), 0 when the input failed
  // or stopped a value that ran too long, which the caller then reports.
  static int ReadInput(void* data, unsigned char* buffer, size_t size, size_t* size_read) {
    auto* in = static_cast<Input*>(data);
    *size_read = in->Read(reinterpret_cast<char*>(buffer), size);
    return in->failure() || in->TooLong() ? 0 : 1;
  }

  Input& in_;
  yaml_parser_t parser_;
  yaml_event_t event_;
  bool have_ = false;
};

std::string_view ScalarText(const yaml_event_t& e) {
  return {reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length};
}

bool IsNull(const yaml_event_t& e) {
  if (e.type != YAML_SCALAR_EVENT || !e.data.scalar.plain_implicit) return false;
  const std::string_view v = ScalarText(e);
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

Error At(const yaml_event_t& e, const std::string& what) {
  return Error("YAML, " + Events::Mark(e.start_mark) + ": " + what);
}

// Where values stand, counted as kMaxDepth counts: the root mapping is the first level.
constexpr int kRootValueDepth = 2;
constexpr int kProcessValueDepth = 4;

// Passes over the value whose first event is `first`, at nesting level `level`.
MaybeError Skip(Events& events, const yaml_event_t& first, int level) {
  if (first.type != YAML_MAPPING_START_EVENT && first.type != YAML_SEQUENCE_START_EVENT) {
    return std::nullopt;
  }
  for (int depth = level; depth >= level;) {
    auto e = events.Next();
    if (!e) return std::move(e).error();
    const yaml_event_type_t t = (*e)->type;
    if (t == YAML_MAPPING_START_EVENT || t == YAML_SEQUENCE_START_EVENT) {
      if (++depth > kMaxDepth) return TooDeep("YAML");
    } else if (t == YAML_MAPPING_END_EVENT || t == YAML_SEQUENCE_END_EVENT) {
      --depth;
    }
  }
  return std::nullopt;
}

// A key of a mapping and the first event of its value.
struct Member {
  std::string key;
  const yaml_event_t* value = nullptr;  // null once the mapping has ended
};

// The next member of the mapping being read, or one without a value at its end.
Result<Member> NextMember(Events& events) {
  auto k = events.Next();
  if (!k) return std::move(k).error();
  if ((*k)->type == YAML_MAPPING_END_EVENT) return Member{};
  if ((*k)->type != YAML_SCALAR_EVENT) return At(**k, "a key that is no text");
  Member member{std::string(ScalarText(**k))};
  auto v = events.Next();
  if (!v) return std::move(v).error();
  member.value = *v;
  return member;
}

// One entry of the process list, from its mapping's start onwards.
Result<ReviewedProcs::Entry> ReadProcess(Events& events, const yaml_event_t& start) {
  if (start.type != YAML_MAPPING_START_EVENT) return At(start, "a process that is no mapping");
  const std::string where = Events::Mark(start.start_mark);
  std::optional<int32_t> pid;
  bool has_start = false;
  std::optional<int64_t> created;
  for (;;) {
    Result<Member> member = NextMember(events);
    if (!member) return std::move(member).error();
    if (!member->value) break;
    const std::string& key = member->key;
    const yaml_event_t& value = *member->value;
    if (key == kPidKey || key == kStartKey) {
      if (value.type != YAML_SCALAR_EVENT) return At(value, key + " is no scalar");
      const std::string_view text = ScalarText(value);
      if (key == kPidKey) {
        if (pid) return At(value, key + " given twice");
        pid = value.data.scalar.plain_implicit ? PidFromText(text) : std::nullopt;
        if (!pid) return At(value, Shown(text) + " is not a PID");
      } else {
        if (has_start) return At(value, key + " given twice");
        has_start = true;
        if (!IsNull(value)) {
          created = Rfc3339Seconds(text);
          if (!created) return At(value, Shown(text) + " is no RFC 3339 date and time");
        }
      }
    } else if (MaybeError e = Skip(events, value, kProcessValueDepth)) {
      return *e;
    }
  }
  if (!pid) return Error("YAML, " + where + ": a process without " + std::string(kPidKey));
  if (!has_start) return Error("YAML, " + where + ": a process without " + std::string(kStartKey));
  return ReviewedProcs::Entry{*pid, created};
}

}  // namespace

Result<Entries> ReadYaml(Input& in) {
  const Error no_report(Cat({"no Vantrel report: YAML without a mapping holding \"", kFilterKey,
                             "\" and \"", kProcessesKey, "\""}));
  Events events(in);
  for (yaml_event_type_t want : {YAML_STREAM_START_EVENT, YAML_DOCUMENT_START_EVENT}) {
    auto e = events.Next();
    if (!e) return std::move(e).error();
    if ((*e)->type != want) return no_report;
  }
  auto root = events.Next();
  if (!root) return std::move(root).error();
  if ((*root)->type != YAML_MAPPING_START_EVENT) return no_report;

  Entries entries;
  bool saw_filter = false, saw_processes = false;
  for (;;) {
    Result<Member> member = NextMember(events);
    if (!member) return std::move(member).error();
    if (!member->value) break;
    const std::string& key = member->key;
    const yaml_event_t& value = *member->value;
    if (key == kFilterKey) {
      if (value.type != YAML_MAPPING_START_EVENT) return At(value, key + " is no mapping");
      saw_filter = true;
      if (MaybeError e = Skip(events, value, kRootValueDepth)) return *e;
    } else if (key == kProcessesKey) {
      if (saw_processes) return At(value, key + " given twice");
      saw_processes = true;
      if (IsNull(value)) continue;
      if (value.type != YAML_SEQUENCE_START_EVENT) return At(value, key + " is no list");
      for (;;) {
        auto item = events.Next();
        if (!item) return std::move(item).error();
        if ((*item)->type == YAML_SEQUENCE_END_EVENT) break;
        Result<ReviewedProcs::Entry> entry = ReadProcess(events, **item);
        if (!entry) return std::move(entry).error();
        if (entries.size() == kMaxProcesses) return TooManyProcesses("YAML");
        entries.push_back(*entry);
      }
    } else if (MaybeError e = Skip(events, value, kRootValueDepth)) {
      return *e;
    }
  }
  if (!saw_filter || !saw_processes) return no_report;
  // The rest of the stream: the document's end, and no second document.
  for (;;) {
    auto e = events.Next();
    if (!e) return std::move(e).error();
    if ((*e)->type == YAML_STREAM_END_EVENT) break;
    if ((*e)->type == YAML_DOCUMENT_START_EVENT) return At(**e, "a second document");
  }
  return entries;
}

}  // namespace vantrel::reviewed
