/*
 * Opens its target on the first write and reuses it afterwards; a failed open stores nothing, so
 * the next write tries again.
 */
#include "output/standard_output.h"

#include <string>
#include <utility>

namespace vantrel {
namespace {

const std::string kContext = "write standard output";

}  // namespace

MaybeError StandardOutput::Write(std::string_view data) {
  if (!fd_.valid()) {
    Result<WriteTarget> target = OpenOwnForWriting(sys_, own_, kContext);
    if (!target.ok()) return target.error();
    fd_ = std::move(target->fd);
    regular_ = target->regular;
  }
  // Only a target not marked regular gets the stall limit; a regular one passes nullopt.
  return WriteWhole(
      sys_, fd_.get(), data,
      regular_ ? std::nullopt : std::optional<std::chrono::milliseconds>(stall_limit_), kContext);
}

}  // namespace vantrel
