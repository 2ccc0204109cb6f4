#pragma once
// Runs the real program headless with a throw-away HOME, data and runtime folders
// and every service address pointed at a fake, then talks to it over HTTP the way
// a page does.
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::test {

struct HttpAnswer {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// headless: --headless and no display; desktop: the test's display and bus (the
// desktop rig's), windows and the menu-bar icon.
enum class AppMode { headless, desktop };

class RunningApp {
public:
    // Starts the program; `extra_env` is added to (and overrides) the test's
    // environment; `file_size_limit` (bytes) is set as RLIMIT_FSIZE in the child
    // before it runs the program, as `ulimit -f` does. Fails the test when
    // server.json does not appear.
    explicit RunningApp(const FakeService& services, std::map<std::string, std::string> extra_env = {},
                        bool expect_start_failure = false, AppMode mode = AppMode::headless,
                        std::optional<rlim_t> file_size_limit = std::nullopt);
    // Another program (headless) on the HOME, data and runtime folders of
    // `same_folders`; it counts as started once server.json changes.
    RunningApp(const FakeService& services, const RunningApp& same_folders,
               std::map<std::string, std::string> extra_env = {}, bool expect_start_failure = false,
               std::optional<rlim_t> file_size_limit = std::nullopt);
    ~RunningApp();

    const std::filesystem::path& home() const { return home_; }
    pid_t pid() const { return pid_; }
    std::filesystem::path data_dir() const;
    std::filesystem::path server_json() const;
    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }
    uint16_t port() const { return port_; }

    // A command as the pages send it: token, own Origin, JSON body.
    HttpAnswer post(const std::string& command, const std::string& body);
    // The answer's {"ok": v} value, or fails the test with the error.
    nlohmann::json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
    // The answer's {"error": text}, or fails the test.
    std::string error(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

    // Any request, with exactly the headers given (libcurl adds none of its own
    // that matter here).
    HttpAnswer request(const std::string& method, const std::string& path, const std::vector<std::string>& headers,
                       const std::string& body = {});

    // Everything the program has written to standard output and error so far.
    std::string log() const;

    // Sends `signal_number` and waits; the exit status (-1 when it ended by a
    // signal or had to be killed after 20 s).
    int stop(int signal_number = SIGTERM);
    // Whether the process still runs (not yet collected).
    bool running();
    // The exit status of a program that ended at start (expect_start_failure).
    int start_exit_status() const { return start_exit_status_; }

private:
    void start(const FakeService& services, const std::map<std::string, std::string>& extra_env,
               bool expect_start_failure, AppMode mode, std::optional<rlim_t> file_size_limit = std::nullopt);

    TempDir own_;                 // the log, and the folders unless shared
    std::filesystem::path home_;
    pid_t pid_ = -1;
    std::filesystem::path log_file_;
    std::string url_, token_;
    uint16_t port_ = 0;
    int start_exit_status_ = -1;
};

// Reads server-sent events from /events on a thread of its own.
class EventReader {
public:
    explicit EventReader(const RunningApp& app);
    ~EventReader();
    // Waits until an event of that name has arrived (true) or the time is up.
    bool wait_for(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(20));
    std::vector<std::pair<std::string, std::string>> events() const;  // (name, data)

private:
    void run();
    int fd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace ledgerlark::test
