// The JSON reader ("json" and "cjson" reports), on nlohmann-json's event interface: no tree
// is built, so a large or crafted file costs no more memory than its text, and the reading
// stops at the first thing that makes it no report.
#include <nlohmann/json.hpp>
#include <utility>

#include "scan/reviewed_formats.h"

namespace vantrel::reviewed {
namespace {

using nlohmann::json;

// Follows the parse by depth and by the last key seen at the root and in a process. Open, Close
// and Scalar do the checks for the event methods. Returning false stops the parser, and error_ is
// set before that, so Finish can tell the reason.
class ReportEvents final : public nlohmann::json_sax<json> {
 public:
  explicit ReportEvents(std::string_view text) : text_(text) {}

  bool null() override { return Scalar(Kind::kNull, 0, {}); }
  bool boolean(bool) override { return Scalar(Kind::kOther, 0, {}); }
  bool number_integer(number_integer_t v) override { return Scalar(Kind::kInteger, v, {}); }
  bool number_unsigned(number_unsigned_t v) override {
    // A plain cast would turn a value above INT64_MAX negative. The clamped one is still beyond
    // the PID range, so it is refused as a "pid" and ignored elsewhere.
    const int64_t clamped = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : int64_t(v);
    return Scalar(Kind::kInteger, clamped, {});
  }
  bool number_float(number_float_t, const string_t& s) override {
    return Scalar(Kind::kOther, 0, s);
  }
  bool string(string_t& s) override { return Scalar(Kind::kString, 0, s); }
  bool binary(binary_t&) override { return Scalar(Kind::kOther, 0, {}); }

  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      // For a key other than "filter" this refers to the flag of "processes", whatever the key is.
      // The flag may therefore be read or set only inside the check that follows.
      bool& seen = k == "filter" ? saw_filter_key_ : saw_processes_key_;
      if (k == "filter" || k == "processes") {
        if (seen) return Fail(k, "given twice");
        seen = true;
      }
      root_key_ = k;
    }
    // Keys of values nested inside a process are passed over, so a "pid" deeper down is not taken
    // for the process's own.
    if (InProcess()) process_key_ = k;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // The parser counts the bytes it has read, so the offending one is at position - 1. Position 0
    // must not be decremented, as it is unsigned.
    error_ = "JSON, " + LineColumn(text_, position > 0 ? position - 1 : 0) + ": " +
             Description(e.what());
    return false;
  }

  // Moves the entries out, so it is to be called once, after the parse. The error recorded by an
  // event comes first, since it says more than the parser's bare false.
  Result<Entries> Finish(bool completed) {
    if (!error_.empty()) return Error(error_);
    if (!completed) return Error("JSON: unreadable");
    if (!saw_filter_ || !saw_processes_) {
      return Error(R"(no Vantrel report: JSON without a "filter" object and a "processes" list)");
    }
    return std::move(entries_);
  }

 private:
  enum class Kind { kNull, kInteger, kString, kOther };

  // Depth 1 is the root object, 2 the value of a root key, 3 a process, 4 a process's value.
  bool InProcessList() const { return depth_ == 2 && in_list_; }
  bool InProcess() const { return depth_ == 3 && in_list_; }

  std::string Where() const {
    std::string w = "processes[" + std::to_string(index_) + "]";
    if (!process_key_.empty()) w += "." + process_key_;
    return w;
  }

  bool Fail(const std::string& where, const std::string& what) {
    error_ = "JSON, " + where + ": " + what;
    return false;
  }

  // The checks run before depth_ grows, so they see the level that holds the new value. 64 open
  // levels are accepted, and the 65th ends the reading.
  bool Open(bool object) {
    if (depth_ == 0 && !object) return NoReport();
    if (depth_ == 1) {
      if (root_key_ == "filter" && object) saw_filter_ = true;
      if (root_key_ == "processes" && !object) saw_processes_ = in_list_ = true;
    } else if (InProcessList()) {
      if (!object) return Fail(Where(), "not an object");
      current_ = Current{};
      process_key_.clear();
    } else if (InProcess() && (process_key_ == "pid" || process_key_ == "start_time")) {
      return Fail(Where(), object ? "an object" : "an array");
    }
    if (++depth_ > kMaxDepth) {
      error_ = "JSON: nested deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    return true;
  }

  // Here depth_ shrinks first, so the checks see the level returned to: a process's end goes from
  // 3 to 2, the list's end from 2 to 1. The key is cleared so that an error names "processes[0]"
  // and not the last key read.
  bool Close() {
    --depth_;
    if (depth_ == 1) in_list_ = false;
    if (InProcessList()) {  // a process's object ended
      process_key_.clear();
      if (!current_.pid) return Fail(Where(), "no \"pid\"");
      if (!current_.has_start) return Fail(Where(), "no \"start_time\"");
      entries_.push_back({*current_.pid, current_.start});
      ++index_;
    }
    return true;
  }

  bool Scalar(Kind kind, int64_t integer, std::string_view text) {
    if (depth_ == 0) return NoReport();
    // A null list counts as a report that lists no process.
    if (depth_ == 1 && root_key_ == "processes" && kind == Kind::kNull) saw_processes_ = true;
    if (InProcessList()) return Fail(Where(), "not an object");
    if (!InProcess()) return true;
    if (process_key_ == "pid") {
      // A first "pid" that was no PID has already stopped the reading, so a value held here means
      // a repeated key.
      if (current_.pid) return Fail(Where(), "given twice");
      current_.pid = kind == Kind::kInteger ? PidFromInteger(integer) : std::nullopt;
      if (!current_.pid) return Fail(Where(), "not a PID");
    } else if (process_key_ == "start_time") {
      if (current_.has_start) return Fail(Where(), "given twice");
      // Kept apart from the time itself, because a null "start_time" is accepted and leaves no
      // time. Close can then tell it from a key that never came.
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

  struct Current {
    std::optional<int32_t> pid;
    bool has_start = false;
    std::optional<int64_t> start;
  };

  std::string_view text_;
  int depth_ = 0;
  std::string root_key_;
  std::string process_key_;
  // Grows when a process ends, so during a process it is that process's position in the list,
  // counted from 0.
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

Result<Entries> ReadJson(std::string_view text) {
  ReportEvents events(text);
  // Strict parsing makes anything but blanks after the root object an error.
  const bool completed = json::sax_parse(text.begin(), text.end(), &events,
                                         json::input_format_t::json, /*strict=*/true,
                                         /*ignore_comments=*/false);
  return events.Finish(completed);
}

}  // namespace vantrel::reviewed
