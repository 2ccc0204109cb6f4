// How long the program takes to start headless, from exec to its server.json
// (written once the server listens), and to print its usage for an unknown
// argument. A first start gets a fresh HOME (the database is created); a later
// start finds the data folder of the start before it, as every start after the
// first does.
//   bench_startup_start [runs [program]]   (default 20 runs of the built program)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "stats.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using ledgerlark::bench::fail;
using ledgerlark::bench::percentile;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) fail("cannot start the program");
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Start to server.json, headless; in a fresh HOME when `first`.
double headless_start(const std::string& program, const fs::path& scratch, bool first) {
    const fs::path home = scratch / "home";
    if (first) fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const fs::path info = home / "run/com.ledgerlark.app/server.json";
    const std::vector<std::string> env = {
        "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_RUNTIME_DIR=" + (home / "run").string(),
        "PATH=/usr/bin:/bin", "NO_COLOR=1"};
    std::error_code ec;
    fs::remove(info, ec);
    const auto start = Clock::now();
    const pid_t pid = spawn({program, "--headless"}, env, scratch / "program.log");
    while (!fs::exists(info, ec)) {
        if (ms_since(start) > 20'000) {
            kill(pid, SIGKILL);
            fail("server.json did not appear within 20 s");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double took = ms_since(start);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return took;
}

// Start to exit for an unknown argument.
double usage_error(const std::string& program, const fs::path& scratch) {
    const auto start = Clock::now();
    const pid_t pid = spawn({program, "--nonsense"}, {"PATH=/usr/bin:/bin"}, scratch / "usage.log");
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = ms_since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 2) fail("--nonsense did not exit with status 2");
    return took;
}

void print(std::string_view what, const std::vector<double>& samples) {
    fmt::print("{}, {} runs: median {:.1f} ms, p90 {:.1f} ms, best {:.1f} ms\n", what, samples.size(),
               percentile(samples, 50), percentile(samples, 90), percentile(samples, 0));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1) fail("usage: bench_startup_start [runs [program]]");
    const std::string program = argc > 2 ? argv[2] : LL_PROGRAM;
    char scratch_template[] = "/tmp/ll-bench-start-XXXXXX";
    const fs::path scratch = mkdtemp(scratch_template);
    std::vector<double> first_starts, later_starts, errors;
    for (int i = 0; i < runs; ++i) first_starts.push_back(headless_start(program, scratch, true));
    for (int i = 0; i < runs; ++i) later_starts.push_back(headless_start(program, scratch, false));
    for (int i = 0; i < runs; ++i) errors.push_back(usage_error(program, scratch));
    fs::remove_all(scratch);
    fmt::print("program: {}\n", program);
    print("headless first start to server.json", first_starts);
    print("headless later start to server.json", later_starts);
    print("unknown argument to exit", errors);
    return 0;
}
