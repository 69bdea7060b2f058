#include "log/destination.h"

#include <atomic>

#include "common/time_text.h"
#include "linux/host.h"
#include "linux/write_all.h"

namespace vantrel {

void DefaultFatalExit(const std::string& text, const System& sys) {
  // Several workers may find the destination gone at once: only the first writes its line,
  // the others wait for the end it brings.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    WaitForProcessEnd();
  }
  std::string line = LogDateTime(sys.LocalZone(), sys.Now());
  line.push_back(' ');
  line.append(text);
  line.push_back('\n');
  WriteAll(kStandardError, line);
  // Not exit(): worker threads may still be logging, and static destructors must not run
  // under them.
  ExitImmediately(2);
}

}  // namespace vantrel
