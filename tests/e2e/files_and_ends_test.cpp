// The program's own files and its ends under what a desktop does to a running
// program: stop signals, a file-size limit, its lock file removed or replaced,
// writes cut short by an earlier end, launch at login with nowhere to go, and a
// stop while a key change waits on a busy database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <thread>

#include "e2e/app_harness.hpp"
#include "support/files.hpp"

using namespace ledgerlark;
using nlohmann::json;
using test::FakeService;
using test::RunningApp;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Whether another open file description can take the folder's flock now.
bool folder_is_locked(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// A pid no process has: a child that has ended and been collected.
pid_t ended_pid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// An hour ago, as Claude Code stamps its lines.
std::string an_hour_ago() {
    const std::time_t t = std::time(nullptr) - 3600;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return text;
}

// A Claude Code log of `responses` responses, whose records make a look-back
// cache of about 56 bytes each.
void claude_code_log(const fs::path& home, int responses) {
    const auto dir = home / ".claude/projects/-home-dev-app";
    fs::create_directories(dir);
    std::ofstream out(dir / "session.jsonl");
    const std::string ts = an_hour_ago();
    for (int i = 0; i < responses; ++i) {
        const std::string id = std::to_string(i);
        out << R"({"type":"assistant","timestamp":")" << ts << R"(","message":{"id":"msg_)" << id
            << R"(","role":"assistant","model":"claude-sonnet-4-20250514","content":[{"type":"text","text":"ok"}],)"
            << R"("usage":{"input_tokens":3,"output_tokens":5}},"requestId":"req_)" << id << "\"}\n";
    }
}

}  // namespace

// Each stop signal ends the program as SIGTERM does: status 0, server.json gone.
TEST(Ends, EveryStopSignalEndsTheProgramInOrder) {
    FakeService services;
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(strsignal(number));
        RunningApp app(services);
        ASSERT_GT(app.pid(), 0);
        ASSERT_TRUE(fs::exists(app.server_json()));
        EXPECT_EQ(app.stop(number), 0) << app.log();
        EXPECT_FALSE(fs::exists(app.server_json()));
        EXPECT_NE(app.log().find("Stopping on signal " + std::to_string(number)), std::string::npos) << app.log();
    }
}

// Under a file-size limit below the look-back cache's size the write fails as on
// a full disk: the program goes on, leaves no temporary file, and ends in order.
TEST(Ends, AWritePastTheFileSizeLimitFailsWithoutEndingTheProgram) {
    FakeService services;
    constexpr rlim_t kLimit = 512 * 1024;
    RunningApp probe(services);  // makes the folders, and data.db as it is at a start
    ASSERT_GT(probe.pid(), 0);
    ASSERT_EQ(probe.stop(), 0);
    // 12,000 records: a cache of about 670 KB, above the limit; data.db, the log
    // and server.json stay far below it.
    claude_code_log(probe.home(), 12000);
    ASSERT_LT(fs::file_size(probe.data_dir() / "data.db"), kLimit / 2);

    RunningApp app(services, probe, {}, false, kLimit);
    ASSERT_GT(app.pid(), 0) << app.log();
    const auto cache = probe.data_dir() / "lookback_claude_code.cache";
    EXPECT_TRUE(wait_until([&] { return app.log().find("lookback cache " + cache.string() + " not written") != std::string::npos; }))
        << app.log();
    EXPECT_TRUE(app.running()) << app.log();
    EXPECT_TRUE(app.ok("fetch_all_providers").is_array());
    EXPECT_FALSE(fs::exists(cache));
    for (const auto& entry : fs::directory_iterator(probe.data_dir()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    EXPECT_EQ(app.stop(), 0) << app.log();
}

// The lock is the data folder's: removing or replacing instance.lock under a
// running program lets no second one start on that folder.
TEST(Ends, TheLockHoldsWhateverBecomesOfTheLockFile) {
    FakeService services;
    RunningApp first(services);
    ASSERT_GT(first.pid(), 0);
    const auto lock_file = first.data_dir() / "instance.lock";
    EXPECT_TRUE(folder_is_locked(first.data_dir()));

    struct Case {
        std::string_view what;
        std::function<void()> change;
        std::string message;
    };
    const std::string folder = "Ledgerlark already runs on the data folder " + first.data_dir().string();
    const std::vector<Case> cases = {
        {"removed", [&] { fs::remove(lock_file); }, folder + "\n"},
        {"replaced by a file of another content", [&] {
             fs::remove(lock_file);
             test::write_file(lock_file, "not a holder\n");
         }, folder + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        const std::string left = test::read_file(lock_file);
        RunningApp second(services, first, {}, /*expect_start_failure=*/true);
        EXPECT_EQ(second.start_exit_status(), 1) << second.log();
        EXPECT_NE(second.log().find(c.message), std::string::npos) << second.log();
        EXPECT_EQ(test::read_file(lock_file), left) << "the refused start wrote the lock file";
        EXPECT_TRUE(first.running());
        EXPECT_EQ(first.ok("fetch_all_providers").size(), 9u);
    }
    EXPECT_EQ(first.stop(), 0);
    EXPECT_FALSE(folder_is_locked(first.data_dir()));
}

// A start removes what earlier programs' cut-short cache writes left, and only
// that; a refused start beside a running program removes nothing.
TEST(Ends, StaleCacheTemporariesGoAtStartAndALiveOneStays) {
    FakeService services;
    RunningApp earlier(services);
    ASSERT_EQ(earlier.stop(), 0);
    const auto data = earlier.data_dir();
    const auto tmp = [&](std::string_view reader, long pid) {
        return data / ("lookback_" + std::string(reader) + ".cache.tmp" + std::to_string(pid));
    };
    const fs::path gone = tmp("claude_code", ended_pid());
    const fs::path not_holder = tmp("codex", ::getpid());  // alive, but holds no lock there
    const std::vector<fs::path> kept = {data / "lookback_codex.cache.tmp12ab", data / "notes.cache.tmp123",
                                        data / "lookback_claude_code.cache"};
    for (const auto& p : {gone, not_holder}) test::write_file(p, "half a cache");
    for (const auto& p : kept) test::write_file(p, "not a leftover");
    fs::create_directory(tmp("codex", ended_pid()));  // a folder of that name is not a write's

    RunningApp app(services, earlier);
    ASSERT_GT(app.pid(), 0) << app.log();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(not_holder));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_NE(app.log().find("Removed 2 look-back cache files left by an unfinished write"), std::string::npos)
        << app.log();

    // The running program's own write under way.
    const fs::path live = tmp("codex", app.pid());
    test::write_file(live, "a write under way");
    RunningApp refused(services, app, {}, /*expect_start_failure=*/true);
    EXPECT_EQ(refused.start_exit_status(), 1) << refused.log();
    EXPECT_EQ(test::read_file(live), "a write under way");
    EXPECT_EQ(app.stop(), 0);
}

// With nowhere to put the autostart entry, switching launch at login on answers
// the error and the switch stays off.
TEST(Ends, LaunchAtLoginThatCannotBeWrittenAnswersTheError) {
    FakeService services;
    RunningApp app(services);
    ASSERT_GT(app.pid(), 0);
    fs::create_directories(app.home() / ".config");
    test::write_file(app.home() / ".config/autostart", "a file, not a folder");
    const std::string error = app.error("save_settings", {{"settings", {{"launch_at_login", true}}}});
    EXPECT_NE(error.find((app.home() / ".config/autostart").string()), std::string::npos) << error;
    EXPECT_EQ(app.ok("get_settings")["launch_at_login"], false);
    EXPECT_EQ(app.stop(), 0);
}

// SIGTERM while a key change waits on a database another process holds: the
// change finishes and is answered before the end, so the row and the keyring
// item agree afterwards. Needs the test's Secret Service (scripts/with-keyring.sh).
TEST(Ends, AStopWaitsForAKeyChangeUnderWay) {
    FakeService services;
    RunningApp app(services);
    ASSERT_GT(app.pid(), 0);
    const auto db_path = app.data_dir() / "data.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    constexpr const char* kKey = "sk-deepseek-saved-during-stop-0001";
    auto saved = std::async(std::launch::async, [&] {
        return app.post("save_credential", json{{"providerId", "deepseek"}, {"credential", kKey}}.dump());
    });
    // The change has started once the keyring holds the new item (or, should the
    // row come first, after a moment in which it waits on the database).
    const auto in_keyring = [] {
        FILE* pipe = ::popen("secret-tool lookup xdg:schema com.ledgerlark.app account deepseek 2>/dev/null", "r");
        if (!pipe) return std::string();
        char text[256] = {};
        const size_t n = std::fread(text, 1, sizeof text - 1, pipe);
        ::pclose(pipe);
        return std::string(text, n);
    };
    wait_until([&] { return in_keyring() == kKey; }, std::chrono::seconds(2));
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(app.running()) << "ended with the key change under way:\n" << app.log();
    ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);

    const auto answer = saved.get();
    EXPECT_EQ(answer.body, R"({"ok":null})") << answer.status << " " << answer.body << "\n" << app.log();
    EXPECT_EQ(app.stop(), 0) << app.log();
    sqlite3_stmt* row = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM credentials WHERE provider_id = 'deepseek'", -1, &row, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(row, 0), 1);
    sqlite3_finalize(row);
    sqlite3_close(db);
    EXPECT_EQ(in_keyring(), kKey);
}
