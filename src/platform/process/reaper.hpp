#pragma once
// Reaps children that nobody waits for. One background thread, started on first
// use, waits on the children's pid file descriptors (or polls them where the
// kernel has none) and collects each one as soon as it ends.
#include <sys/types.h>

#include "platform/process/unique_fd.hpp"

namespace ledgerlark::platform::process {

// Takes over a child that has not been waited for. `pidfd` may be empty.
void reap_in_background(pid_t pid, UniqueFd pidfd);

}  // namespace ledgerlark::platform::process
