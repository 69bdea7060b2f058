// The XML reader ("xml" and "cxml" reports), on expat's event interface: the file is fed to
// the parser as it is read, and only each process's PID and creation time are kept.
//
// A document type declaration is refused: no report has one, and it is where a document
// could define entities or default attribute values that would make it say one thing here
// and another to other readers. expat reads no external file.
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/time_text.h"
#include "report/report.h"
#include "report/reviewed_formats.h"
#include "report/schema.h"

namespace vantrel::reviewed {
namespace {

constexpr std::string_view kFilterElement = schema::kFilterSection.xml;
constexpr std::string_view kProcessesElement = schema::kProcessList.xml;
constexpr std::string_view kProcessElement = schema::kProcessList.xml_entry;
constexpr std::string_view kPidAttribute = schema::kPidField.keys.xml;
constexpr std::string_view kStartAttribute = schema::kStartField.keys.xml;

std::string NoReport() {
  return Cat({"no Vantrel report: XML without a <", Procs::XMLName, "> root holding <",
              kFilterElement, "> and <", kProcessesElement, ">"});
}

// What one feed of the parser starts from; see Feed.
constexpr size_t kFeed = size_t{64} << 10;

class Reader {
 public:
  explicit Reader(Input& in) : in_(in), parser_(XML_ParserCreate("UTF-8")) {
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnText);
    XML_SetStartDoctypeDeclHandler(parser_, &Reader::OnDoctype);
  }
  ~Reader() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Result<Entries> Read() {
    if (parser_ == nullptr) return Error("XML: out of memory");
    for (;;) {
      const size_t size = Feed();
      void* buf = XML_GetBuffer(parser_, static_cast<int>(size));
      if (buf == nullptr) return Error("XML: out of memory");
      const size_t n = in_.Read(static_cast<char*>(buf), size);
      // A stopped input is no end of the document: the caller reports why it stopped.
      if (n == 0 && (in_.failure() || in_.TooLong())) return Error("XML: unreadable");
      if (XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        if (!error_.empty()) return Error(error_);
        return Error("XML, " + Position(0) + ": " + XML_ErrorString(XML_GetErrorCode(parser_)));
      }
      if (n == 0) break;
    }
    if (!saw_filter_ || !saw_processes_) return Error(NoReport());
    return std::move(entries_);
  }

 private:
  // How much to feed next. expat parses an unfinished piece of mark-up again from its start
  // on every feed, so a long tag fed in pieces of one size would cost time in the square of
  // its length: each feed is at least as large as what is pending since the last event.
  // Never more than the input may still give before a value is too long, nor less than one
  // byte, so that the input can say so.
  size_t Feed() const {
    const size_t since = in_.SinceValue();
    return std::min(std::max(kFeed, since), kMaxValueBytes + kMaxGapBytes + 1 - since);
  }

  // "line 2, column 4" of the current event, `shift` characters on (the name after "<").
  std::string Position(unsigned shift) const {
    return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(parser_) + 1 + shift);
  }

  // Ends the parse with `error`. expat may still call a handler or two after it: those
  // find error_ set and do nothing.
  void Stop(std::string error) {
    if (!error_.empty()) return;
    error_ = std::move(error);
    XML_StopParser(parser_, XML_FALSE);
  }

  static void OnStart(void* data, const XML_Char* name, const XML_Char** attrs) {
    static_cast<Reader*>(data)->Start(name, attrs);
  }
  static void OnEnd(void* data, const XML_Char*) {
    auto* r = static_cast<Reader*>(data);
    r->in_.ValueSeen();
    r->text_ = 0;
    if (--r->depth_ == 1) r->in_processes_ = false;
  }
  static void OnText(void* data, const XML_Char*, int len) {
    auto* r = static_cast<Reader*>(data);
    if (!r->error_.empty()) return;
    r->in_.ValueSeen();
    r->text_ += static_cast<size_t>(len);
    if (r->text_ > kMaxValueBytes) r->Stop(ValueTooLong("XML").text());
  }
  static void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* r = static_cast<Reader*>(data);
    r->Stop("XML, " + r->Position(0) + ": a document type declaration, which no report has");
  }

  void Start(std::string_view name, const XML_Char** attrs) {
    if (!error_.empty()) return;
    in_.ValueSeen();
    text_ = 0;
    for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
      if (std::strlen(a[1]) > kMaxValueBytes) return Stop(ValueTooLong("XML").text());
    }
    if (++depth_ > kMaxDepth) return Stop(TooDeep("XML").text());
    if (depth_ == 1) {
      if (name != Procs::XMLName) return Stop(NoReport());
    } else if (depth_ == 2) {
      if (name == kFilterElement) saw_filter_ = true;
      if (name == kProcessesElement) {
        if (saw_processes_) {
          return Stop(Cat({"XML, ", Position(1), ": <", kProcessesElement, "> given twice"}));
        }
        saw_processes_ = in_processes_ = true;
      }
    } else if (depth_ == 3 && in_processes_) {
      Process(name, attrs);
    }
  }

  void Process(std::string_view name, const XML_Char** attrs) {
    const std::string at = "XML, " + Position(1);
    if (name != kProcessElement) {
      return Stop(Cat({at, ": <", Shown(name), "> inside <", kProcessesElement, ">"}));
    }
    const char* pid_text = nullptr;
    const char* start_text = nullptr;
    for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
      if (a[0] == kPidAttribute) pid_text = a[1];
      if (a[0] == kStartAttribute) start_text = a[1];
    }
    if (pid_text == nullptr) {
      return Stop(Cat({at, ": <", kProcessElement, "> without a ", kPidAttribute, " attribute"}));
    }
    const std::optional<int32_t> pid = PidFromText(pid_text);
    if (!pid) return Stop(Cat({at, ": ", kPidAttribute, " ", Shown(pid_text), " is not a PID"}));
    // The report leaves the attribute out when the creation time was unknown.
    std::optional<int64_t> start;
    if (start_text != nullptr) {
      start = Rfc3339Seconds(start_text);
      if (!start) {
        return Stop(Cat(
            {at, ": ", kStartAttribute, " ", Shown(start_text), " is no RFC 3339 date and time"}));
      }
    }
    if (entries_.size() == kMaxProcesses) return Stop(TooManyProcesses("XML").text());
    entries_.push_back({*pid, start});
  }

  Input& in_;
  XML_Parser parser_;
  int depth_ = 0;
  size_t text_ = 0;  // of the text run being read
  bool saw_filter_ = false;
  bool saw_processes_ = false;
  bool in_processes_ = false;
  Entries entries_;
  std::string error_;
};

}  // namespace

Result<Entries> ReadXml(Input& in) { return Reader(in).Read(); }

}  // namespace vantrel::reviewed
