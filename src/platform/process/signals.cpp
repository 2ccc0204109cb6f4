/*
 * Sets SIGPIPE or SIGXFSZ to ignored for the whole process through sigaction, with an empty mask
 * and no flags.
 */
#include "platform/process/signals.hpp"

#include <csignal>

namespace ledgerlark::platform::process {
namespace {

void ignore(int signal_number) {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void ignore_sigpipe() { ignore(SIGPIPE); }

void ignore_sigxfsz() { ignore(SIGXFSZ); }

}  // namespace ledgerlark::platform::process
