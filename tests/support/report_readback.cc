/*
 * Reduces a report, written as JSON, YAML, TOML or XML, to one common JSON value so that a test
 * can compare what was written with what was meant. ExpectedModel builds that value from the
 * arguments and the process list, and the ModelFrom functions and ModelsFromYaml build it from a
 * document through a parser for its format. Both sides name the fields by the JSON column of the
 * key tables below. Where a format cannot carry a value exactly, the expected side is adjusted to
 * what that format reads back, which is why most of its helpers take a ReadBack.
 */
#include "support/report_readback.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <pugixml.hpp>
#include <span>
#include <tuple>

#include "common/time_text.h"
#include "common/utf8.h"
#include "linux/system.h"
#include "support/test_files.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

// Keys of each record in the JSON, YAML, TOML and XML reports, in field order.
struct Key {
  // Also the field's name in the common model, whichever format was read.
  const char* json;
  const char* yaml;
  const char* toml;
  const char* xml;
};

// ModelFromXml derives a filter's type from its JSON key here: a new key that neither begins with
// "allow" or "include" nor ends in "_re" is read as a number.
constexpr Key kFilterKeys[] = {
    {"excluded_procs", "Excluded PIDs", "ExcludedPIDs", "excluded"},
    {"older_than", "Older Than", "OlderThan", "olderThan"},
    {"younger_than", "Younger Than", "YoungerThan", "youngerThan"},
    {"name_excl_re", "Exclude Name Regex", "ExcludeNameRegex", "nameExcludeRe"},
    {"name_incl_re", "Include Name Regex", "IncludeNameRegex", "nameIncludeRe"},
    {"bin_excl_re", "Exclude Binary Regex", "ExcludeBinaryRegex", "binExcludeRe"},
    {"bin_incl_re", "Include Binary Regex", "IncludeBinaryRegex", "binIncludeRe"},
    {"cmd_excl_re", "Exclude Command Regex", "ExcludeCmdRegex", "cmdExcludeRe"},
    {"cmd_incl_re", "Include Command Regex", "IncludeCmdRegex", "cmdIncludeRe"},
    {"usr_excl_re", "Exclude User Regex", "ExcludeUsrRegex", "usrExcludeRe"},
    {"usr_incl_re", "Include User Regex", "IncludeUsrRegex", "usrIncludeRe"},
    {"allow_non_root", "Allow Non-Root Management", "AllowNonRootMgmt", "allowNonRoot"},
    {"include_root", "Include Root Processes", "IncludeRoot", "includeRoot"},
    {"include_conns", "Include Connections", "IncludeConnections", "includeConns"},
    {"sig", "Signal", "Signal", "sig"},
};

// ModelFromXml spells out its process attributes itself, so a field added here needs a line there
// and in ExpectedProcess too.
constexpr Key kProcessKeys[] = {
    {"cmd", "Command Line", "CommandLine", "cmd"},
    {"name", "Process Name", "ProcessName", "name"},
    {"bin", "Process Binary Executable", "ProcessBinary", "bin"},
    {"pid", "Process ID (PID)", "PID", "pid"},
    {"start_time", "Process Start/Creation Time", "ProcessStartTime", "startTime"},
    {"uids", "UIDs", "UIDs", "uids"},
    {"gids", "GIDs", "GIDs", "gids"},
    {"gid_perms", "GID Access", "GIDAccess", "gidPerms"},
    {"conns", "Connections", "Connections", "connections"},
};

// The order is a contract with Ids, which pairs its arguments with these rows by position: real,
// effective, set, file system.
constexpr Key kUidKeys[] = {{"ruid", "Real (RUID)", "RUID", "ruid"},
                            {"euid", "Effective (EUID)", "EUID", "euid"},
                            {"suid", "Set (SUID)", "SUID", "suid"},
                            {"fsuid", "Filesystem (FSUID)", "FSUID", "fsuid"}};
constexpr Key kGidKeys[] = {{"rgid", "Real (RGID)", "RGID", "rgid"},
                            {"egid", "Effective (EGID)", "EGID", "egid"},
                            {"sgid", "Set (SGID)", "SGID", "sgid"},
                            {"fsgid", "Filesystem (FSGID)", "FSGID", "fsgid"}};

constexpr Key kConnKeys[] = {
    {"local_addr", "Local Address", "LocalAddr", "localAddr"},
    {"local_port", "Local Port", "LocalPort", "localPort"},
    {"remote_addr", "Remote Address", "RemoteAddr", "remoteAddr"},
    {"remote_port", "Remote Port", "RemotePort", "remotePort"},
    {"conn_type", "Connection Type", "ConnType", "connType"},
    {"status", "Status", "Status", "status"},
};

// Ports are the fields that are left out of a record when absent; other absent fields stay in it
// as null. ExpectedConn and the readers of connections must agree on this, since a missing key and
// a null compare as different.
bool IsPort(std::string_view json_key) { return json_key.ends_with("_port"); }

// ---- Expected model ----

json Text(const std::optional<std::string>& s, ReadBack f) {
  // An absent text is null and an empty one is "", so a report that mixes them up does not match.
  return s ? json(CarriedText(*s, f)) : json(nullptr);
}

json Expr(const std::optional<RegexArg>& re, ReadBack f) {
  return re ? json(CarriedText(re->MarshalText(), f)) : json(nullptr);
}

json Age(const std::optional<Duration>& d, ReadBack f) {
  if (!d) return nullptr;
  // JSON and XML carry an age as a bare count, the other two as the text DurationString gives.
  if (f == ReadBack::kJson || f == ReadBack::kXml) return d->count();
  return DurationString(*d);
}

// What an absent list reads back as: null where the format can say so, [] in XML and YAML.
json AbsentList(ReadBack f) {
  // The XML reader appends the children it finds to an empty array, so a missing wrapper element
  // and an empty one come out alike.
  return f == ReadBack::kXml || f == ReadBack::kYaml ? json::array() : json(nullptr);
}

// TOML has no empty array of tables: an empty list of records is no entry at all.
json EmptyRecordList(ReadBack f) { return f == ReadBack::kToml ? json(nullptr) : json::array(); }

json ExpectedConn(const ProcConn& c, ReadBack f) {
  json j = json::object();
  j["local_addr"] = Text(c.Local, f);
  // The test is for presence, so a port that is set to 0 still appears.
  if (c.LocalPort) j["local_port"] = *c.LocalPort;
  j["remote_addr"] = Text(c.Remote, f);
  if (c.RemotePort) j["remote_port"] = *c.RemotePort;
  j["conn_type"] = Text(c.ConnectionType, f);
  j["status"] = Text(c.Status, f);
  return j;
}

// The reference to an array of exactly four keys makes a table of another length fail to compile.
json Ids(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const Key (&keys)[4]) {
  json j = json::object();
  const uint32_t ids[4] = {a, b, c, d};
  for (int i = 0; i < 4; ++i) j[keys[i].json] = ids[i];
  return j;
}

json ExpectedProcess(const ProcInfo& p, ReadBack f) {
  json j = json::object();
  j["cmd"] = Text(p.Cmd, f);
  j["name"] = Text(p.Name, f);
  j["bin"] = Text(p.Bin, f);
  j["pid"] = p.PID;
  // Times are compared as text, in the host's own zone: the same instant written with another
  // offset counts as a difference.
  j["start_time"] = p.Start ? json(Rfc3339(HostSystem().LocalZone(), *p.Start)) : json(nullptr);
  j["uids"] = p.UIDs ? Ids(p.UIDs->Real.value, p.UIDs->Effective.value, p.UIDs->Set.value,
                           p.UIDs->FsSet.value, kUidKeys)
                     : json(nullptr);
  j["gids"] = p.GIDs ? Ids(p.GIDs->Real.value, p.GIDs->Effective.value, p.GIDs->Set.value,
                           p.GIDs->FsSet.value, kGidKeys)
                     : json(nullptr);
  j["gid_perms"] = p.AssociatedGIDs;
  // JSON alone tells the two cases apart, with null for absent and [] for empty. TOML gives null
  // for both, XML and YAML give [] for both.
  if (!p.Connections) {
    j["conns"] = AbsentList(f);
  } else if (p.Connections->empty()) {
    j["conns"] = EmptyRecordList(f);
  } else {
    j["conns"] = json::array();
    for (const auto& c : *p.Connections) j["conns"].push_back(ExpectedConn(*c, f));
  }
  return j;
}

// ---- Readers ----

json TomlValue(const toml::node* n) {
  // TOML has no null, so a key that is not there is how an absent value reads.
  if (n == nullptr) return nullptr;
  if (auto s = n->as_string()) return s->get();
  // Readers give signed integers where the expected model may hold unsigned ones; the JSON library
  // compares the two by value.
  if (auto i = n->as_integer()) return i->get();
  if (auto b = n->as_boolean()) return b->get();
  // The parser splits a date-time into numbers, so its text is put together again here, to the
  // whole second, to compare with the expected start time.
  if (auto dt = n->as_date_time()) {
    const toml::date_time& t = dt->get();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.date.year, t.date.month,
                  t.date.day, t.time.hour, t.time.minute, t.time.second);
    std::string out = buf;
    if (!t.offset) return "local date-time " + out;  // never expected
    const int m = t.offset->minutes;
    if (m == 0) return out + "Z";
    // The sign is chosen apart from the hours, because -30 / 60 is 0 and would lose it: -30 gives
    // "-00:30", and -330 gives "-05:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", m < 0 ? '-' : '+', std::abs(m) / 60,
                  std::abs(m) % 60);
    return out + buf;
  }
  if (auto a = n->as_array()) {
    json arr = json::array();
    for (const auto& e : *a) arr.push_back(TomlValue(&e));
    return arr;
  }
  // A text instead of an exception: the odd value then shows up in the comparison, next to the
  // field it belongs to.
  return "unexpected TOML node";
}

json TomlRecord(const toml::table& t, std::span<const Key> keys) {
  json j = json::object();
  for (const Key& k : keys) {
    const toml::node* n = t.get(k.toml);
    if (IsPort(k.json) && n == nullptr) continue;
    j[k.json] = TomlValue(n);
  }
  return j;
}

// XML attributes are all text; the kind says what type the model needs, since "1" and 1 do not
// compare equal.
enum class Attr { kText, kNumber, kBool };

json XmlAttr(const pugi::xml_node& n, const char* name, Attr kind = Attr::kText) {
  const pugi::xml_attribute a = n.attribute(name);
  // A missing attribute is null, while one that is present but empty goes on as "".
  if (!a) return nullptr;
  const std::string v = a.value();
  switch (kind) {
    case Attr::kText:
      return v;
    case Attr::kNumber:
      return std::stoll(v);
    case Attr::kBool:
      // Anything but the two exact words stays text, so that it cannot equal a boolean.
      return v == "true" ? json(true) : v == "false" ? json(false) : json(v);
  }
  return nullptr;
}

// Children of a missing wrapper are an empty range, which gives [].
json XmlNumbers(const pugi::xml_node& wrapper, const char* child) {
  json arr = json::array();
  for (const auto& c : wrapper.children(child)) arr.push_back(std::stoll(c.text().get()));
  return arr;
}

json YamlRecord(const json& y, std::span<const Key> keys) {
  json j = json::object();
  for (const Key& k : keys) {
    if (!y.contains(k.yaml)) {
      // YAML can write null, so a key left out is an error in the report. The marker text differs
      // from the expected null and makes the comparison fail.
      if (!IsPort(k.json)) j[k.json] = "missing key";
      continue;
    }
    j[k.json] = y[k.yaml];
  }
  return j;
}

std::string Python() {
  // The distribution's interpreter carries its yaml module; another one may not.
  return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Prints one JSON array with an element per YAML document. The datetime test comes before the date
// test because a datetime is also a date in Python. An offset of "+00:00" is six characters, cut
// off and replaced by "Z", as TomlValue writes it. A NaN or an infinity raises an error, and the
// exit status then reports it.
constexpr std::string_view kYamlScript = R"(import datetime, json, sys, yaml
def tagged(o):
    # Dates and times come back tagged, so that a text read as one cannot pass for a text.
    if isinstance(o, datetime.datetime):
        s = o.isoformat()
        return {"time": s[:-6] + "Z" if s.endswith("+00:00") else s}
    if isinstance(o, datetime.date):
        return {"date": o.isoformat()}
    raise TypeError(repr(o))
with open(sys.argv[1], "rb") as f:
    docs = list(yaml.safe_load_all(f))
json.dump(docs, sys.stdout, default=tagged, allow_nan=False)
)";

}  // namespace

// Gives the text as it should read back once the report has replaced what the format cannot carry.
std::string CarriedText(std::string_view text, ReadBack format) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = Utf8SequenceLength(text.substr(i));
    // A length of 0 marks a byte that starts no valid sequence. One byte is skipped for one
    // replacement, so two bad bytes in a row give two replacement characters.
    if (n == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    const uint32_t cp = Utf8Decode(text.substr(i), n);
    // The characters XML 1.0 allows: of the control characters below 0x20 only tab, line feed and
    // carriage return, and neither U+FFFE nor U+FFFF.
    const bool xml_char =
        cp == '\t' || cp == '\n' || cp == '\r' || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    // Here the whole character gives one replacement, however many bytes it has: U+FFFE takes
    // three bytes and becomes a single U+FFFD.
    if (format == ReadBack::kXml && !xml_char) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

json ExpectedModel(const Args& a, const std::optional<ProcList>& procs, ReadBack f) {
  json filter = json::object();
  // These are plain numbers, not records, so an empty list stays [] in TOML as well and needs no
  // EmptyRecordList.
  filter["excluded_procs"] = a.ExcludePids ? json(*a.ExcludePids) : AbsentList(f);
  filter["older_than"] = Age(a.MinAge, f);
  filter["younger_than"] = Age(a.MaxAge, f);
  // Mind the pairing: the Filter expressions belong to the exclude keys, the NoFilter ones to the
  // include keys.
  filter["name_excl_re"] = Expr(a.FilterName, f);
  filter["name_incl_re"] = Expr(a.NoFilterName, f);
  filter["bin_excl_re"] = Expr(a.FilterBin, f);
  filter["bin_incl_re"] = Expr(a.NoFilterBin, f);
  filter["cmd_excl_re"] = Expr(a.FilterCmd, f);
  filter["cmd_incl_re"] = Expr(a.NoFilterCmd, f);
  filter["usr_excl_re"] = Expr(a.FilterUsr, f);
  filter["usr_incl_re"] = Expr(a.NoFilterUsr, f);
  filter["allow_non_root"] = a.ForceAllowNonRoot;
  filter["include_root"] = a.ForceAllowRoot;
  filter["include_conns"] = a.IncludeConns;
  filter["sig"] = a.Signal ? json(a.Signal->ToNative()) : json(nullptr);

  json processes;
  // The same three cases as for a process's connections. The order of the list is kept, and arrays
  // compare in order.
  if (!procs) {
    processes = AbsentList(f);
  } else if (procs->empty()) {
    processes = EmptyRecordList(f);
  } else {
    processes = json::array();
    for (const auto& p : *procs) processes.push_back(ExpectedProcess(*p, f));
  }
  return json{{"filter", filter}, {"processes", processes}};
}

// The document's own keys are the model's, so nothing is picked out: an extra key in the report
// makes the comparison fail, whereas the other readers look up only the keys they know. Malformed
// text throws.
json ModelFromJson(const std::string& doc) { return json::parse(doc); }

json ModelFromXml(const std::string& doc) {
  pugi::xml_document x;
  const pugi::xml_parse_result r =
      x.load_buffer(doc.data(), doc.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!r) {
    // This records a failure without ending the test, so a null model is returned for the caller
    // to go on with.
    ADD_FAILURE() << "XML does not parse: " << r.description() << " at " << r.offset;
    return nullptr;
  }
  // A lookup in a missing node gives another empty node, so no step needs a check: a report
  // without a filter element reads as nulls.
  const pugi::xml_node stats = x.child("stats");
  const pugi::xml_node fx = stats.child("filter");
  json filter = json::object();
  for (const Key& k : kFilterKeys) {
    const std::string_view name = k.json;
    if (name == "excluded_procs") {
      filter[k.json] = XmlNumbers(fx.child("excluded"), "pid");
    } else {
      // For example, "include_conns" is a boolean, "name_excl_re" a text, and "older_than" and
      // "sig" are numbers.
      const Attr kind = name.starts_with("allow") || name.starts_with("include") ? Attr::kBool
                        : name.ends_with("_re")                                  ? Attr::kText
                                                                                 : Attr::kNumber;
      filter[k.json] = XmlAttr(fx, k.xml, kind);
    }
  }
  json processes = json::array();
  for (const auto& px : stats.child("processes").children("process")) {
    json p = json::object();
    p["cmd"] = XmlAttr(px, "cmd");
    p["name"] = XmlAttr(px, "name");
    p["bin"] = XmlAttr(px, "bin");
    p["pid"] = XmlAttr(px, "pid", Attr::kNumber);
    p["start_time"] = XmlAttr(px, "startTime");
    // Inside the tuples both key tables become plain pointers, which gives the two tuples the same
    // type, as the list needs. The length is lost with that, hence the fixed 4 below.
    for (const auto& [wrapper, element, keys] :
         {std::tuple{"uids", "uid", kUidKeys}, std::tuple{"gids", "gid", kGidKeys}}) {
      const pugi::xml_node w = px.child(wrapper);
      // A missing wrapper means the IDs were not known, which the expected model has as null, not
      // as an object of nulls.
      if (!w) {
        p[wrapper] = nullptr;
        continue;
      }
      json ids = json::object();
      for (int i = 0; i < 4; ++i)
        ids[keys[i].json] = XmlAttr(w.child(element), keys[i].xml, Attr::kNumber);
      p[wrapper] = ids;
    }
    p["gid_perms"] = XmlNumbers(px.child("gidPerms"), "gid");
    json conns = json::array();
    for (const auto& cx : px.child("connections").children("conn")) {
      json c = json::object();
      for (const Key& k : kConnKeys) {
        json v = XmlAttr(cx, k.xml, IsPort(k.json) ? Attr::kNumber : Attr::kText);
        if (IsPort(k.json) && v.is_null()) continue;
        c[k.json] = v;
      }
      conns.push_back(c);
    }
    p["conns"] = conns;
    processes.push_back(p);
  }
  return json{{"filter", filter}, {"processes", processes}};
}

json ModelFromToml(const std::string& doc) {
  toml::table t;
  try {
    t = toml::parse(doc);
  } catch (const toml::parse_error& e) {
    ADD_FAILURE() << "TOML does not parse: " << e.description() << " at line "
                  << e.source().begin.line;
    return nullptr;
  }
  json filter = json::object();
  if (const toml::table* ft = t["FilterParams"].as_table()) {
    for (const Key& k : kFilterKeys) filter[k.json] = TomlValue(ft->get(k.toml));
  }
  // Stays null when the document has no such entry, which is how both an absent and an empty
  // process list read in TOML.
  json processes = nullptr;
  if (const toml::array* arr = t["Process"].as_array()) {
    processes = json::array();
    for (const auto& node : *arr) {
      const toml::table& pt = *node.as_table();
      // The nested tables are read below, in place of what the pairs' reading gives them.
      json p = TomlRecord(pt, kProcessKeys);
      const toml::table* uids = pt["UIDs"].as_table();
      const toml::table* gids = pt["GIDs"].as_table();
      p["uids"] = uids ? TomlRecord(*uids, kUidKeys) : json(nullptr);
      p["gids"] = gids ? TomlRecord(*gids, kGidKeys) : json(nullptr);
      // Null until the array is found, for the same reason as the process list.
      json conns = nullptr;
      if (const toml::array* ca = pt["Connections"].as_array()) {
        conns = json::array();
        for (const auto& c : *ca) {
          conns.push_back(TomlRecord(*c.as_table(), kConnKeys));
        }
      }
      p["conns"] = conns;
      processes.push_back(p);
    }
  }
  return json{{"filter", filter}, {"processes", processes}};
}

// Reads all documents in one run of the interpreter, instead of starting it for each. The models
// come back in the order of `docs`.
std::vector<json> ModelsFromYaml(const std::vector<std::string>& docs) {
  std::string stream;
  for (size_t i = 0; i < docs.size(); ++i) {
    // The separator counts only at the start of a line, so each document must end with a line
    // feed.
    if (i > 0) stream += "---\n";
    stream += docs[i];
  }
  // Holds both files while the command runs, so it must outlive the pclose below.
  const TestDir dir;
  const std::string doc_path = dir.Write("docs.yml", stream);
  const std::string script_path = dir.Write("read.py", kYamlScript);
  const std::string cmd = Python() + " " + script_path + " " + doc_path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The output has been read to its end by now; waiting earlier could block for good, with the
    // script stuck on a full pipe.
    const int status = pclose(p);
    if (status != 0) ADD_FAILURE() << "PyYAML could not read the documents (" << cmd << ")";
  } else {
    ADD_FAILURE() << "cannot run " << cmd;
  }
  std::vector<json> models;
  // With exceptions off, empty or broken output gives a value that is no array. The result is then
  // an empty list, which the caller can tell by its size.
  const json parsed = json::parse(out, nullptr, false);
  if (!parsed.is_array()) return models;
  for (const json& y : parsed) {
    json filter = YamlRecord(y.at("Filter Parameters"), kFilterKeys);
    json processes = json::array();
    for (const json& py : y.at("Process Info")) {
      json p = YamlRecord(py, kProcessKeys);
      // Only the start time may be a time, so only here is the tag taken off. A process name
      // written without quotes as 2024-01-02 comes back as an object with a "date" key and does
      // not match.
      if (p["start_time"].is_object() && p["start_time"].contains("time")) {
        p["start_time"] = p["start_time"]["time"];
      }
      const json& u = py.at("UIDs");
      const json& g = py.at("GIDs");
      // The null is kept, since reading it as a record would mark all four keys as missing.
      p["uids"] = u.is_null() ? u : YamlRecord(u, kUidKeys);
      p["gids"] = g.is_null() ? g : YamlRecord(g, kGidKeys);
      json conns = json::array();
      // Looping over a null does nothing, so null and [] both leave the empty array that
      // AbsentList expects for YAML.
      for (const json& c : py.at("Connections")) {
        conns.push_back(YamlRecord(c, kConnKeys));
      }
      p["conns"] = conns;
      processes.push_back(p);
    }
    models.push_back(json{{"filter", filter}, {"processes", processes}});
  }
  return models;
}

}  // namespace vantrel::testing
