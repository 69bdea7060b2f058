/*
 * Parses a YAML text with libyaml and rebuilds it as a JSON model with short key names.
 * ModelFromYamlLib loads the document, Node walks its tree, and PlainScalar types unquoted scalars
 * by trying the regexes in turn; Record and List then rename the report's long keys through the
 * key tables. A parse failure or a wrong top-level shape returns nothing, while faults deeper down
 * stay in the model as marker values such as "missing key".
 */
#include "yaml_model.h"

#include <re2/re2.h>
#include <yaml.h>

#include <cstdlib>
#include <span>
#include <string_view>

namespace vantrel::fuzz {
namespace {

using nlohmann::json;

// The implicit types of YAML 1.1 as a safe loader resolves them.
const RE2& BoolRe() {
  static const RE2 re("yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF");
  return re;
}
const RE2& NullRe() {
  // The empty last alternative makes an empty plain scalar null, as after a key with no value.
  static const RE2 re("~|null|Null|NULL|");
  return re;
}
const RE2& IntRe() {
  static const RE2 re(
      "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
  return re;
}
const RE2& FloatRe() {
  // A decimal exponent needs both a dot and a sign: 1.5e+3 is a float, while 1e3 and 1.5e3 stay
  // strings.
  static const RE2 re(
      "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");
  return re;
}
const RE2& TimestampRe() {
  static const RE2 re(
      "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]"
      "|[0-9][0-9][0-9][0-9]-[0-9][0-9]?-[0-9][0-9]?(?:[Tt]|[ \\t]+)[0-9][0-9]?:[0-9][0-9]:"
      "[0-9][0-9](?:\\.[0-9]*)?(?:[ \\t]*(?:Z|[-+][0-9][0-9]?(?::[0-9][0-9])?))?");
  return re;
}
const RE2& SpecialRe() {  // merge and value keys: no safe loader makes strings of them
  static const RE2 re("<<|=");
  return re;
}

json PlainScalar(std::string_view s) {
  if (RE2::FullMatch(s, NullRe())) return nullptr;
  if (RE2::FullMatch(s, BoolRe())) {
    const char c = s[0];
    return c == 'y' || c == 'Y' || c == 't' || c == 'T' || s == "on" || s == "On" || s == "ON";
  }
  if (RE2::FullMatch(s, IntRe())) {
    // Plain decimals alone become JSON numbers; other integer forms keep their text in an object.
    // So 42 gives 42, but 010 gives {"int": "010"}, which equals neither a number nor a string.
    static const RE2 decimal("[-+]?(?:0|[1-9][0-9]*)");
    if (RE2::FullMatch(s, decimal)) {
      const std::string t(s);
      if (t[0] == '-') return std::strtoll(t.c_str(), nullptr, 10);
      return std::strtoull(t.c_str(), nullptr, 10);
    }
    return json{{"int", s}};
  }
  if (RE2::FullMatch(s, FloatRe())) return json{{"float", s}};
  if (RE2::FullMatch(s, TimestampRe())) return json{{"time", s}};
  if (RE2::FullMatch(s, SpecialRe())) return json{{"special", s}};
  return std::string(s);
}

json Node(yaml_document_t* doc, yaml_node_t* n, int depth) {
  // An alias leads to the anchored node itself, so a collection can contain itself; the depth
  // limit ends such a descent. The root has depth 0, and a node at depth 33 becomes an error
  // value.
  if (n == nullptr || depth > 32) return json{{"error", "no node"}};
  switch (n->type) {
    case YAML_SCALAR_NODE: {
      const std::string_view s(reinterpret_cast<const char*>(n->data.scalar.value),
                               n->data.scalar.length);
      const std::string_view tag = n->tag ? reinterpret_cast<const char*>(n->tag) : "";
      // libyaml's loader puts the default string tag on scalars that carry none, so that tag
      // counts as untagged and the style decides: a plain 12 becomes a number, a quoted one stays
      // a string.
      const bool implicit = tag.empty() || tag == YAML_DEFAULT_SCALAR_TAG;
      if (n->data.scalar.style == YAML_PLAIN_SCALAR_STYLE && implicit) return PlainScalar(s);
      if (!implicit && tag != YAML_STR_TAG) return json{{"tagged", s}};
      return std::string(s);
    }
    case YAML_SEQUENCE_NODE: {
      json arr = json::array();
      for (yaml_node_item_t* i = n->data.sequence.items.start; i < n->data.sequence.items.top;
           ++i) {
        arr.push_back(Node(doc, yaml_document_get_node(doc, *i), depth + 1));
      }
      return arr;
    }
    case YAML_MAPPING_NODE: {
      json obj = json::object();
      for (yaml_node_pair_t* p = n->data.mapping.pairs.start; p < n->data.mapping.pairs.top; ++p) {
        json k = Node(doc, yaml_document_get_node(doc, p->key), depth + 1);
        // JSON keys are strings, so a key of another type is replaced by its JSON text: an
        // unquoted yes becomes "true".
        const std::string key = k.is_string() ? k.get<std::string>() : k.dump();
        if (obj.contains(key)) return json{{"error", "duplicate key " + key}};
        obj[key] = Node(doc, yaml_document_get_node(doc, p->value), depth + 1);
      }
      return obj;
    }
    default:
      return json{{"error", "empty node"}};
  }
}

struct Key {
  const char* json;
  const char* yaml;
};

constexpr Key kFilterKeys[] = {
    {"excluded_procs", "Excluded PIDs"},
    {"older_than", "Older Than"},
    {"younger_than", "Younger Than"},
    {"name_excl_re", "Exclude Name Regex"},
    {"name_incl_re", "Include Name Regex"},
    {"bin_excl_re", "Exclude Binary Regex"},
    {"bin_incl_re", "Include Binary Regex"},
    {"cmd_excl_re", "Exclude Command Regex"},
    {"cmd_incl_re", "Include Command Regex"},
    {"usr_excl_re", "Exclude User Regex"},
    {"usr_incl_re", "Include User Regex"},
    {"allow_non_root", "Allow Non-Root Management"},
    {"include_root", "Include Root Processes"},
    {"include_conns", "Include Connections"},
    {"sig", "Signal"},
};
constexpr Key kProcessKeys[] = {
    {"cmd", "Command Line"},
    {"name", "Process Name"},
    {"bin", "Process Binary Executable"},
    {"pid", "Process ID (PID)"},
    {"start_time", "Process Start/Creation Time"},
    {"uids", "UIDs"},
    {"gids", "GIDs"},
    {"gid_perms", "GID Access"},
    {"conns", "Connections"},
};
constexpr Key kUidKeys[] = {{"ruid", "Real (RUID)"},
                            {"euid", "Effective (EUID)"},
                            {"suid", "Set (SUID)"},
                            {"fsuid", "Filesystem (FSUID)"}};
constexpr Key kGidKeys[] = {{"rgid", "Real (RGID)"},
                            {"egid", "Effective (EGID)"},
                            {"sgid", "Set (SGID)"},
                            {"fsgid", "Filesystem (FSGID)"}};
constexpr Key kConnKeys[] = {
    {"local_addr", "Local Address"},   {"local_port", "Local Port"},
    {"remote_addr", "Remote Address"}, {"remote_port", "Remote Port"},
    {"conn_type", "Connection Type"},  {"status", "Status"},
};

json Record(const json& y, std::span<const Key> keys) {
  if (!y.is_object()) return json{{"error", "not a mapping"}, {"value", y}};
  json j = json::object();
  for (const Key& k : keys) {
    if (!y.contains(k.yaml)) {
      if (!std::string_view(k.json).ends_with("_port")) j[k.json] = "missing key";
      continue;
    }
    j[k.json] = y[k.yaml];
  }
  // Each key found or marked missing adds one entry to j, so a larger y holds unknown keys: six
  // known connection keys and one extra give 7 > 6. If "Status" is misspelt, the sizes are equal
  // and the "missing key" marker shows it instead.
  if (y.size() > j.size()) j["unexpected keys"] = y;
  return j;
}

// A value that is no list becomes a one-element array, so the callers' loops still run and Record
// yields an entry with missing keys.
json List(const json& y) { return y.is_array() ? y : json::array({json{{"not a list", y}}}); }

}  // namespace

std::optional<json> ModelFromYamlLib(const std::string& text, std::string& error) {
  yaml_parser_t parser;
  yaml_document_t doc;
  if (!yaml_parser_initialize(&parser)) {
    error = "cannot initialise the parser";
    return std::nullopt;
  }
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  if (!yaml_parser_load(&parser, &doc)) {
    // The message is built first because yaml_parser_delete clears the parser's fields. A failed
    // load frees its own document.
    error = std::string("libyaml: ") + (parser.problem ? parser.problem : "?") + " at byte " +
            std::to_string(parser.problem_mark.index);
    yaml_parser_delete(&parser);
    return std::nullopt;
  }
  const json y = Node(&doc, yaml_document_get_root_node(&doc), 0);
  yaml_document_delete(&doc);
  // Exactly one document.
  yaml_document_t next;
  // At the end of the stream a load succeeds with a document that has no root, the one outcome
  // accepted here. A syntax error after the first document is refused too.
  const bool more_ok = yaml_parser_load(&parser, &next);
  const bool more = more_ok && yaml_document_get_root_node(&next) != nullptr;
  if (more_ok) yaml_document_delete(&next);
  yaml_parser_delete(&parser);
  if (!more_ok || more) {
    error = "more than one document";
    return std::nullopt;
  }
  // An empty text has no root, so Node's error object ends here. The lookups below need both keys
  // present, because operator[] on a const json requires it.
  if (!y.is_object() || !y.contains("Filter Parameters") || !y.contains("Process Info")) {
    error = "not a report: " + y.dump();
    return std::nullopt;
  }
  json filter = Record(y["Filter Parameters"], kFilterKeys);
  json processes = json::array();
  for (const json& py : List(y["Process Info"])) {
    json p = Record(py, kProcessKeys);
    // An unquoted timestamp arrives as {"time": text} and is reduced to its text; a float, for
    // example, keeps its wrapper.
    if (p["start_time"].is_object() && p["start_time"].contains("time")) {
      p["start_time"] = p["start_time"]["time"];
    }
    for (const auto& [name, keys] : {std::pair{"uids", std::span<const Key>(kUidKeys)},
                                     std::pair{"gids", std::span<const Key>(kGidKeys)}}) {
      if (!p[name].is_null()) p[name] = Record(p[name], keys);
    }
    // Record sets "conns" even when the YAML key is missing, so it is absent only when py was no
    // mapping.
    if (p.contains("conns")) {
      json conns = json::array();
      for (const json& c : List(p["conns"])) conns.push_back(Record(c, kConnKeys));
      p["conns"] = conns;
    }
    processes.push_back(p);
  }
  return json{{"filter", filter}, {"processes", processes}};
}

}  // namespace vantrel::fuzz
