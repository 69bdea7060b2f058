// The ten build strings compiled into this build, under their keys in `BuildInfo` raw
// (see version/version.h). The build system generates the definition when the project is
// configured; a string it could not determine is empty.
#pragma once

#include <map>
#include <string>

namespace vantrel {

std::map<std::string, std::string> CompiledBuildStrings();

}  // namespace vantrel
