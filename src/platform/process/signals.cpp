#include "platform/process/signals.hpp"

#include <csignal>

namespace ledgerlark::platform::process {

void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace ledgerlark::platform::process
