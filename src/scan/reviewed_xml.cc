// The XML reader ("xml" and "cxml" reports), with pugixml. pugixml parses without recursion,
// expands no entity of the document's own making and reads no external file, so a crafted
// document can neither blow up nor reach elsewhere; its tree costs a few times the text,
// which the file's size bound keeps small.
#include <pugixml.hpp>
#include <string>

#include "scan/reviewed_formats.h"

namespace vantrel::reviewed {
namespace {

std::string At(std::string_view text, const pugi::xml_node& node) {
  const ptrdiff_t offset = node.offset_debug();
  return offset < 0 ? "XML" : "XML, " + LineColumn(text, static_cast<size_t>(offset));
}

}  // namespace

Result<Entries> ReadXml(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return Error("XML, " +
                 LineColumn(text, static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0))) +
                 ": " + parsed.description());
  }
  const pugi::xml_node stats = doc.document_element();
  const pugi::xml_node processes = stats.child("processes");
  if (std::string_view(stats.name()) != "stats" || !stats.child("filter") || !processes) {
    return Error("no Vantrel report: XML without a <stats> root holding <filter> and <processes>");
  }
  Entries entries;
  for (const pugi::xml_node& p : processes.children()) {
    if (p.type() != pugi::node_element) continue;  // blanks, comments
    if (std::string_view(p.name()) != "process") {
      return Error(At(text, p) + ": <" + Shown(p.name()) + "> inside <processes>");
    }
    const pugi::xml_attribute pid_attr = p.attribute("pid");
    if (!pid_attr) return Error(At(text, p) + ": <process> without a pid attribute");
    const std::optional<int32_t> pid = PidFromText(pid_attr.value());
    if (!pid) return Error(At(text, p) + ": pid " + Shown(pid_attr.value()) + " is not a PID");
    // The report leaves the attribute out when the creation time was unknown.
    std::optional<int64_t> start;
    if (const pugi::xml_attribute st = p.attribute("startTime")) {
      start = Rfc3339Seconds(st.value());
      if (!start) {
        return Error(At(text, p) + ": startTime " + Shown(st.value()) +
                     " is no RFC 3339 date and time");
      }
    }
    entries.push_back({*pid, start});
  }
  return entries;
}

}  // namespace vantrel::reviewed
