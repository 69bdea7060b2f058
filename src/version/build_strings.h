// The ten build strings compiled into this build, under their keys in `BuildInfo` raw
// (see version/version.h). The build system generates the definition on every build of the
// program (the test binaries keep those of the configure step); a string it could not
// determine is empty.
#pragma once

#include <map>
#include <string>

namespace vantrel {

std::map<std::string, std::string> CompiledBuildStrings();

}  // namespace vantrel
