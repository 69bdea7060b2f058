// Reads encoded reports back with reference parsers into one model, so that every format
// can be compared value by value with the records it was made from.
//
// The model is a JSON value keyed like the JSON report ("filter", "processes", "cmd", ...).
// What a format writes for an absent value, and what it can carry of a text, differ: the
// expected model of each format says so (`ExpectedModel`). Test-only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.h"
#include "report/report.h"

namespace vantrel::testing {

enum class ReadBack { kJson, kXml, kYaml, kToml };

// The text that a reader of `format` gets back for `text`: bytes that are not UTF-8 become
// U+FFFD in every format; XML also replaces the characters it cannot hold.
std::string CarriedText(std::string_view text, ReadBack format);

// The model a reader of `format` should give back for the report of `args` and `procs`.
nlohmann::json ExpectedModel(const Args& args, const std::optional<ProcList>& procs,
                             ReadBack format);

// Parses with nlohmann-json, pugixml or toml++; throws (test-only) or records a gtest
// failure when the document does not parse.
nlohmann::json ModelFromJson(const std::string& doc);
nlohmann::json ModelFromXml(const std::string& doc);
nlohmann::json ModelFromToml(const std::string& doc);

// Reads the documents with PyYAML's safe_load_all in a python3 subprocess, one model per
// document. Empty with a gtest failure when python3 or the yaml module is missing.
std::vector<nlohmann::json> ModelsFromYaml(const std::vector<std::string>& docs);

}  // namespace vantrel::testing
