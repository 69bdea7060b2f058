// Reads a YAML report back with libyaml into the model of support/report_readback.h, the
// way a YAML 1.1 reader with safe loading types plain scalars: null, booleans, integers,
// floats and timestamps are not strings. A plain scalar that reads as anything but the
// string it was meant to be therefore shows up as a different value. Test-only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vantrel::fuzz {

// The model of the document, or nothing with `error` set when libyaml rejects it or the
// document does not have the report's shape.
std::optional<nlohmann::json> ModelFromYamlLib(const std::string& doc, std::string& error);

}  // namespace vantrel::fuzz
