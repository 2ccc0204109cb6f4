#pragma once
// Process-wide signal set-up for programs that start children.

namespace ledgerlark::platform::process {

// Ignores SIGPIPE for the whole process, so that writing to a child that has
// already exited fails with EPIPE instead of ending the program. Called once at
// start-up (and by tests that write to children). Children get the default
// disposition back when they start (see spawn()).
void ignore_sigpipe();

// Ignores SIGXFSZ for the whole process, so that a write past the file-size
// limit (ulimit -f) fails with EFBIG, as a write to a full disk fails, instead
// of ending the program. Children get the default back as for SIGPIPE.
void ignore_sigxfsz();

}  // namespace ledgerlark::platform::process
