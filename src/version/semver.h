// Semantic versions with a leading "v": validity and canonical form.
//
// Valid: "v", the major number, optionally ".minor" and ".patch"; numbers are decimal digits
// without leading zeros (a lone 0 is fine). The shorthands vMAJOR and vMAJOR.MINOR are valid
// only when nothing follows them. After a complete vMAJOR.MINOR.PATCH may come a pre-release
// part ("-" and dot-separated identifiers) and then a build part ("+" and dot-separated
// identifiers). Identifiers are non-empty, made of ASCII letters, digits and "-"; a purely
// numeric pre-release identifier has no leading zero. Nothing else may follow.
//
// Canonical form: "vMAJOR.MINOR.PATCH" plus the pre-release part; the shorthands are
// completed with ".0", the build part is dropped.
//
// Pure functions over text; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

bool SemverIsValid(std::string_view v);

// The canonical form of `v`, or "" when `v` is not valid.
std::string SemverCanonical(std::string_view v);

// The pattern that isolates the patch number from the third dot-separated piece of a
// canonical version. Matched by hand (MatchPatchReIsolated) so that this module needs no
// regular-expression engine; the tests hold the two against each other.
inline constexpr std::string_view patchReIsolated = "^([0-9]+)(?:[-+](.*)?)?$";

// The first group of `patchReIsolated` in `piece`, or nothing when it does not match.
std::optional<std::string_view> MatchPatchReIsolated(std::string_view piece);

}  // namespace vantrel
