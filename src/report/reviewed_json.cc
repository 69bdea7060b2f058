// The JSON reader ("json" and "cjson" reports), on nlohmann-json's event interface, fed
// byte by byte from the file as it is read: no tree is built and the text is not kept, so a
// large or crafted file costs no more memory than its longest value, and the reading stops
// at the first thing that makes it no report.
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/time_text.h"
#include "report/reviewed_formats.h"
#include "report/schema.h"

namespace vantrel::reviewed {
namespace {

using nlohmann::json;

constexpr std::string_view kFilterKey = schema::kFilterSection.json;
constexpr std::string_view kProcessesKey = schema::kProcessList.json;
constexpr std::string_view kPidKey = schema::kPidField.keys.json;
constexpr std::string_view kStartKey = schema::kStartField.keys.json;

// The file's bytes as an input iterator, which is what nlohmann-json reads from besides a
// whole text. The end is a default-constructed one; a live one compares equal to it once
// the input has nothing more to give. nlohmann-json takes a NUL byte for the end of its
// input (NUL is valid nowhere in JSON): a NUL is handed over but left in the input, so that
// a document it ended is never taken for the whole file, even when the NUL is the last byte.
class Bytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  Bytes() = default;
  explicit Bytes(Input* in) : in_(in) {}

  char operator*() const {
    Fetch();
    return static_cast<char>(byte_);
  }
  Bytes& operator++() {
    Fetch();
    byte_ = kUnread;
    return *this;
  }
  Bytes operator++(int) {
    Bytes before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const Bytes& a, const Bytes& b) { return a.Done() == b.Done(); }
  friend bool operator!=(const Bytes& a, const Bytes& b) { return !(a == b); }

 private:
  static constexpr int kUnread = -2;

  void Fetch() const {
    if (in_ == nullptr || byte_ != kUnread) return;
    byte_ = in_->Get();
    if (byte_ == 0) in_->Unget();
  }
  bool Done() const {
    Fetch();
    return in_ == nullptr || byte_ < 0;
  }

  Input* in_ = nullptr;
  mutable int byte_ = kUnread;  // -1 at the end
};

class ReportEvents final : public nlohmann::json_sax<json> {
 public:
  explicit ReportEvents(Input& in) : in_(in) {}

  bool null() override { return Scalar(Kind::kNull, 0, {}); }
  bool boolean(bool) override { return Scalar(Kind::kOther, 0, {}); }
  bool number_integer(number_integer_t v) override { return Scalar(Kind::kInteger, v, {}); }
  bool number_unsigned(number_unsigned_t v) override {
    const int64_t clamped = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : int64_t(v);
    return Scalar(Kind::kInteger, clamped, {});
  }
  bool number_float(number_float_t, const string_t& s) override {
    return Scalar(Kind::kOther, 0, s);
  }
  bool string(string_t& s) override {
    if (s.size() > kMaxValueBytes) return Fail(ValueTooLong("JSON"));
    return Scalar(Kind::kString, 0, s);
  }
  bool binary(binary_t&) override { return Scalar(Kind::kOther, 0, {}); }

  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    in_.ValueSeen();
    if (k.size() > kMaxValueBytes) return Fail(ValueTooLong("JSON"));
    if (depth_ == 1) {
      bool& seen = k == kFilterKey ? saw_filter_key_ : saw_processes_key_;
      if (k == kFilterKey || k == kProcessesKey) {
        if (seen) return Fail(k, "given twice");
        seen = true;
      }
      root_key_ = k;
    }
    if (InProcess()) process_key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = "JSON" + Position(e.what()) + ": " + Description(e.what());
    return false;
  }

  Result<Entries> Finish(bool completed) {
    if (!error_.empty()) return Error(error_);
    if (!completed) return Error("JSON: unreadable");
    if (!saw_filter_ || !saw_processes_) {
      return Error(Cat({"no Vantrel report: JSON without a \"", kFilterKey, "\" object and a \"",
                        kProcessesKey, "\" list"}));
    }
    return std::move(entries_);
  }

 private:
  enum class Kind { kNull, kInteger, kString, kOther };

  // Depth 1 is the root object, 2 the value of a root key, 3 a process, 4 a process's value.
  bool InProcessList() const { return depth_ == 2 && in_list_; }
  bool InProcess() const { return depth_ == 3 && in_list_; }

  std::string Where() const {
    std::string w = Cat({kProcessesKey, "[", std::to_string(index_), "]"});
    if (!process_key_.empty()) w += "." + process_key_;
    return w;
  }

  bool Fail(const std::string& where, const std::string& what) {
    error_ = "JSON, " + where + ": " + what;
    return false;
  }
  bool Fail(const Error& e) {
    error_ = e.text();
    return false;
  }

  bool Open(bool object) {
    in_.ValueSeen();
    if (depth_ == 0 && !object) return NoReport();
    if (depth_ == 1) {
      if (root_key_ == kFilterKey && object) saw_filter_ = true;
      if (root_key_ == kProcessesKey && !object) saw_processes_ = in_list_ = true;
    } else if (InProcessList()) {
      if (!object) return Fail(Where(), "not an object");
      current_ = Current{};
      process_key_.clear();
    } else if (InProcess() && (process_key_ == kPidKey || process_key_ == kStartKey)) {
      return Fail(Where(), object ? "an object" : "an array");
    }
    if (++depth_ > kMaxDepth) return Fail(TooDeep("JSON"));
    return true;
  }

  bool Close() {
    in_.ValueSeen();
    --depth_;
    if (depth_ == 1) in_list_ = false;
    if (InProcessList()) {  // a process's object ended
      process_key_.clear();
      if (!current_.pid) return Fail(Where(), Cat({"no \"", kPidKey, "\""}));
      if (!current_.has_start) return Fail(Where(), Cat({"no \"", kStartKey, "\""}));
      if (entries_.size() == kMaxProcesses) return Fail(TooManyProcesses("JSON"));
      entries_.push_back({*current_.pid, current_.start});
      ++index_;
    }
    return true;
  }

  bool Scalar(Kind kind, int64_t integer, std::string_view text) {
    in_.ValueSeen();
    if (depth_ == 0) return NoReport();
    if (depth_ == 1 && root_key_ == kProcessesKey && kind == Kind::kNull) saw_processes_ = true;
    if (InProcessList()) return Fail(Where(), "not an object");
    if (!InProcess()) return true;
    if (process_key_ == kPidKey) {
      if (current_.pid) return Fail(Where(), "given twice");
      current_.pid = kind == Kind::kInteger ? PidFromInteger(integer) : std::nullopt;
      if (!current_.pid) return Fail(Where(), "not a PID");
    } else if (process_key_ == kStartKey) {
      if (current_.has_start) return Fail(Where(), "given twice");
      current_.has_start = true;
      if (kind == Kind::kString) {
        current_.start = Rfc3339Seconds(text);
        if (!current_.start) return Fail(Where(), Shown(text) + " is no RFC 3339 date and time");
      } else if (kind != Kind::kNull) {
        return Fail(Where(), "neither a date and time nor null");
      }
    }
    return true;
  }

  bool NoReport() {
    error_ = "no Vantrel report: JSON whose top level is no object";
    return false;
  }

  // nlohmann's text without its prefix, and without what follows "last read": the input it
  // quotes there is the file's and could hold anything.
  static std::string Description(std::string_view what) {
    if (const size_t colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
    return std::string(what.substr(0, what.find("; last read")));
  }

  // ", line 1, column 14" from nlohmann's "parse error at line 1, column 14: ...", which
  // counts as the file does: lines from 1, and the bytes of the line read so far.
  static std::string Position(std::string_view what) {
    constexpr std::string_view kAt = " at line ";
    const size_t at = what.find(kAt);
    const size_t colon = what.find(": ");
    if (at == std::string_view::npos || colon == std::string_view::npos || colon < at) return "";
    return ", " + std::string(what.substr(at + 4, colon - at - 4));
  }

  struct Current {
    std::optional<int32_t> pid;
    bool has_start = false;
    std::optional<int64_t> start;
  };

  Input& in_;
  int depth_ = 0;
  std::string root_key_;
  std::string process_key_;
  size_t index_ = 0;
  Current current_;
  bool saw_filter_key_ = false;
  bool saw_filter_ = false;
  bool saw_processes_key_ = false;
  bool saw_processes_ = false;  // as null or as an array
  bool in_list_ = false;        // inside the processes array
  Entries entries_;
  std::string error_;
};

}  // namespace

Result<Entries> ReadJson(Input& in) {
  ReportEvents events(in);
  const bool completed = json::sax_parse(Bytes(&in), Bytes(), &events, json::input_format_t::json,
                                         /*strict=*/true, /*ignore_comments=*/false);
  return events.Finish(completed);
}

}  // namespace vantrel::reviewed
