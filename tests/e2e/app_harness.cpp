#include "e2e/app_harness.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace ledgerlark::test {
namespace {

constexpr const char* kServiceKeys[] = {
    "ANTHROPIC_API", "ANTHROPIC_CONSOLE", "CLAUDE_OAUTH_API", "CLAUDE_SITE", "OPENAI_API", "OPENAI_PLATFORM",
    "CHATGPT_API", "CHATGPT_SITE", "OPENAI_AUTH", "OPENROUTER_API", "OPENROUTER_SITE", "DEEPSEEK_API",
    "DEEPSEEK_PLATFORM", "KIMI_API_CN", "KIMI_API_AI", "KIMI_PLATFORM", "ZHIPU_WEB", "ZHIPU_OPEN",
    "ZHIPU_WEB_AI", "ZHIPU_OPEN_AI", "OPENCODE_ZEN", "OPENCODE_SITE", "CURSOR_API", "CURSOR_SITE"};

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t collect_body(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

size_t collect_header(char* data, size_t size, size_t n, void* out) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * n;
}

}  // namespace

RunningApp::RunningApp(const FakeService& services, std::map<std::string, std::string> extra_env,
                       bool expect_start_failure, AppMode mode, std::optional<rlim_t> file_size_limit)
    : home_(own_.path()) {
    start(services, extra_env, expect_start_failure, mode, file_size_limit);
}

RunningApp::RunningApp(const FakeService& services, const RunningApp& same_folders,
                       std::map<std::string, std::string> extra_env, bool expect_start_failure,
                       std::optional<rlim_t> file_size_limit)
    : home_(same_folders.home()) {
    start(services, extra_env, expect_start_failure, AppMode::headless, file_size_limit);
}

void RunningApp::start(const FakeService& services, const std::map<std::string, std::string>& extra_env,
                       bool expect_start_failure, AppMode mode, std::optional<rlim_t> file_size_limit) {
    const auto runtime_dir = home() / "run";
    std::filesystem::create_directories(runtime_dir);
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    log_file_ = own_.path() / "program.log";

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const char* proxy : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
        env.erase(proxy);
    env.erase("XDG_CONFIG_HOME");
    // The coding tools' own folders are those of the throw-away HOME.
    for (const char* tool_home : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "OPENCODE_DB"}) env.erase(tool_home);
    if (mode == AppMode::headless) {
        env.erase("DISPLAY");
        env.erase("WAYLAND_DISPLAY");
    }
    env["NO_PROXY"] = "127.0.0.1";
    env["HOME"] = home().string();
    env["XDG_DATA_HOME"] = (home() / ".local/share").string();
    env["XDG_RUNTIME_DIR"] = runtime_dir.string();
    env["NO_COLOR"] = "1";
    env["PATH"] = (home() / "bin").string() + ":/usr/bin:/bin";
    for (const char* key : kServiceKeys) env[std::string("LEDGERLARK_URL_") + key] = services.base_url();
    for (auto& [k, v] : extra_env) env[k] = v;

    std::vector<std::string> entries;
    for (auto& [k, v] : env) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : entries) envp.push_back(s.data());
    envp.push_back(nullptr);

    const std::string program = std::string(LL_BINARY_DIR) + "/src/lib/ledgerlark";
    std::string arg0 = program, arg1 = "--headless";
    char* argv[] = {arg0.data(), mode == AppMode::headless ? arg1.data() : nullptr, nullptr};
    int rc = 0;
    if (file_size_limit) {
        // posix_spawn sets no limits: a child of its own sets it and runs the
        // program, with only async-signal-safe calls after the fork.
        const rlimit limit{*file_size_limit, *file_size_limit};
        const std::string log_path = log_file_.string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (log_fd < 0 || null_fd < 0 || ::dup2(log_fd, 1) < 0 || ::dup2(log_fd, 2) < 0 || ::dup2(null_fd, 0) < 0 ||
                ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(127);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        rc = pid_ < 0 ? errno : 0;
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
    }
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        pid_ = -1;
        return;
    }
    // server.json appears (or, on shared folders, changes) once the server listens.
    const std::string earlier_info = read_text(server_json());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::string info = read_text(server_json()); !info.empty() && info != earlier_info) {
            auto parsed = nlohmann::json::parse(info, nullptr, false);
            if (parsed.is_object()) {
                url_ = parsed.value("url", "");
                token_ = parsed.value("token", "");
                port_ = uint16_t(std::stoi(url_.substr(url_.rfind(':') + 1)));
                return;
            }
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            start_exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (!expect_start_failure) ADD_FAILURE() << "the program ended at start:\n" << log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "server.json did not appear:\n" << log();
}

RunningApp::~RunningApp() { stop(); }

std::filesystem::path RunningApp::data_dir() const { return home() / ".local/share/com.ledgerlark.app"; }
std::filesystem::path RunningApp::server_json() const { return home() / "run/com.ledgerlark.app/server.json"; }
std::string RunningApp::log() const { return read_text(log_file_); }

bool RunningApp::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
}

int RunningApp::stop(int signal_number) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal_number);
    int status = 0;
    // Longer than the end's wait for a key change under way.
    for (int i = 0; i < 1000; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
}

HttpAnswer RunningApp::request(const std::string& method, const std::string& path,
                               const std::vector<std::string>& headers, const std::string& body) {
    HttpAnswer answer;
    CURL* curl = curl_easy_init();
    const std::string address = url_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
    }
    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Content-Type:");  // only what the test names
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

HttpAnswer RunningApp::post(const std::string& command, const std::string& body) {
    return request("POST", "/ipc/" + command,
                   {"X-Ledgerlark-Token: " + token_, "Origin: " + url_, "Content-Type: application/json"}, body);
}

nlohmann::json RunningApp::ok(const std::string& command, const nlohmann::json& args) {
    auto answer = post(command, args.dump());
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("ok")) {
        ADD_FAILURE() << command << " answered " << answer.status << " " << answer.body;
        return nullptr;
    }
    return parsed["ok"];
}

std::string RunningApp::error(const std::string& command, const nlohmann::json& args) {
    auto answer = post(command, args.dump());
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("error") || !parsed["error"].is_string()) {
        ADD_FAILURE() << command << " answered " << answer.status << " " << answer.body;
        return {};
    }
    return parsed["error"].get<std::string>();
}

EventReader::EventReader(const RunningApp& app) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(app.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot connect to the event stream";
        return;
    }
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                                "\r\nOrigin: " + app.url() + "\r\nX-Ledgerlark-Token: " + app.token() +
                                "\r\nAccept: text/event-stream\r\n\r\n";
    (void)::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    thread_ = std::thread([this] { run(); });
}

EventReader::~EventReader() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

void EventReader::run() {
    std::string buffer;
    char chunk[4096];
    std::string name, data;
    while (true) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, size_t(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("event: ")) {
                name = line.substr(7);
            } else if (line.starts_with("data: ")) {
                data = line.substr(6);
            } else if (line.empty() && !name.empty()) {
                std::lock_guard lock(mutex_);
                events_.emplace_back(name, data);
                name.clear();
                data.clear();
                cv_.notify_all();
            }
        }
    }
}

bool EventReader::wait_for(const std::string& name, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
        for (const auto& e : events_)
            if (e.first == name) return true;
        return false;
    });
}

std::vector<std::pair<std::string, std::string>> EventReader::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace ledgerlark::test
