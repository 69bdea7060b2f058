#include "platform/system.h"

#include <unistd.h>

namespace vantrel {

uint32_t LinuxSystem::Getuid() const { return getuid(); }
uint32_t LinuxSystem::Geteuid() const { return geteuid(); }
uint32_t LinuxSystem::Getegid() const { return getegid(); }
int32_t LinuxSystem::Getpid() const { return getpid(); }
std::chrono::system_clock::time_point LinuxSystem::Now() const {
  return std::chrono::system_clock::now();
}

}  // namespace vantrel
