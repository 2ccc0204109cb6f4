#pragma once
// The program's entry: logging, the desktop plug-ins, the data directory, the
// database, the provider registry, the application state, the scheduler and the
// loopback server for the pages.
namespace ledgerlark::app {

// Runs until SIGINT or SIGTERM; the process exit status.
int run(int argc, char** argv);

}  // namespace ledgerlark::app
