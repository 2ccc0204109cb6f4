#pragma once
// Feeding a child's standard input while reading both of its output streams, so
// that no pipe can fill up and block either side, then waiting for it to end.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/child.hpp"

namespace ledgerlark::platform::process {

struct Output {
    std::string out;  // standard output (empty when not piped)
    std::string err;  // standard error (empty when not piped)
    ExitStatus status;
};

enum class CommunicateFailure {
    write,    // standard input could not be written (the child is not waited for)
    read,     // an output stream could not be read
    wait,     // waiting for the child failed
    timeout,  // the limit passed first (the child is left running)
};

struct CommunicateError {
    CommunicateFailure kind;
    std::string message;  // the system's text
};

// Writes `input` to the child's piped standard input and closes it, reads its
// piped output streams to their ends, and waits for it. With a limit, gives up
// after that long. A child that was not waited for stays in `child`; dropping it
// hands it to the reaper. Needs SIGPIPE ignored (see ignore_sigpipe()).
std::expected<Output, CommunicateError> communicate(Child& child, std::string_view input,
                                                    std::optional<std::chrono::milliseconds> limit = {});

}  // namespace ledgerlark::platform::process
