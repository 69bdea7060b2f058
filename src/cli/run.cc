#include "cli/run.h"

namespace vantrel {

int run(const std::vector<std::string>&, const std::vector<std::string>&, System&) { return 0; }

}  // namespace vantrel
