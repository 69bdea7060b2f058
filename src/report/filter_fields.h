// The report's filter section: the Args fields that the encodings write, in the order all of
// them write them, each with its key in JSON, XML, YAML and TOML. Fields of one kind share a
// table, so that an encoder writes each kind with one loop and only the way a value is
// written differs between the encoders.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.h"

namespace vantrel {

struct FieldKeys {
  std::string_view json;
  std::string_view xml;
  std::string_view yaml;
  std::string_view toml;
};

template <class T>
struct FilterField {
  T Args::*member;
  FieldKeys keys;
};

inline constexpr FilterField<std::optional<std::vector<int32_t>>> kExcludedPidsField{
    &Args::ExcludePids, {"excluded_procs", "excluded", "Excluded PIDs", "ExcludedPIDs"}};

inline constexpr std::array<FilterField<std::optional<Duration>>, 2> kAgeFields{{
    // "older_than" carries --min-age: kept, because report files and their readers use it.
    {&Args::MinAge, {"older_than", "olderThan", "Older Than", "OlderThan"}},
    {&Args::MaxAge, {"younger_than", "youngerThan", "Younger Than", "YoungerThan"}},
}};

inline constexpr std::array<FilterField<std::optional<RegexArg>>, 8> kPatternFields{{
    // "name_excl_re" carries -n (and so on below): kept, as report files and readers use it.
    {&Args::FilterName,
     {"name_excl_re", "nameExcludeRe", "Exclude Name Regex", "ExcludeNameRegex"}},
    {&Args::NoFilterName,
     {"name_incl_re", "nameIncludeRe", "Include Name Regex", "IncludeNameRegex"}},
    {&Args::FilterBin,
     {"bin_excl_re", "binExcludeRe", "Exclude Binary Regex", "ExcludeBinaryRegex"}},
    {&Args::NoFilterBin,
     {"bin_incl_re", "binIncludeRe", "Include Binary Regex", "IncludeBinaryRegex"}},
    {&Args::FilterCmd, {"cmd_excl_re", "cmdExcludeRe", "Exclude Command Regex", "ExcludeCmdRegex"}},
    {&Args::NoFilterCmd,
     {"cmd_incl_re", "cmdIncludeRe", "Include Command Regex", "IncludeCmdRegex"}},
    {&Args::FilterUsr, {"usr_excl_re", "usrExcludeRe", "Exclude User Regex", "ExcludeUsrRegex"}},
    {&Args::NoFilterUsr, {"usr_incl_re", "usrIncludeRe", "Include User Regex", "IncludeUsrRegex"}},
}};

inline constexpr std::array<FilterField<bool>, 3> kSwitchFields{{
    {&Args::ForceAllowNonRoot,
     {"allow_non_root", "allowNonRoot", "Allow Non-Root Management", "AllowNonRootMgmt"}},
    {&Args::ForceAllowRoot,
     {"include_root", "includeRoot", "Include Root Processes", "IncludeRoot"}},
    {&Args::IncludeConns,
     {"include_conns", "includeConns", "Include Connections", "IncludeConnections"}},
}};

inline constexpr FilterField<std::optional<SigArg>> kSignalField{
    &Args::Signal, {"sig", "sig", "Signal", "Signal"}};

// Written only when --reviewed was given, so that other runs write exactly what they did.
inline constexpr FilterField<std::optional<std::string>> kReviewedField{
    &Args::Reviewed, {"reviewed", "reviewed", "Reviewed Report", "ReviewedReport"}};

}  // namespace vantrel
