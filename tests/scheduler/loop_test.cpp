#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands/settings_commands.hpp"
#include "platform/core/log.hpp"
#include "scheduler/poll_interval.hpp"
#include "scheduler/scheduler_loop.hpp"
#include "scheduler_fixture.hpp"

namespace ledgerlark::scheduler {
namespace {

using namespace std::chrono_literals;
using platform::runtime::Duration;
using platform::runtime::ManualSleeper;
using platform::runtime::Runtime;
using test::has_line;
using test::SchedulerFixture;

constexpr const char* kCycleEvent = "provider-data-updated";

// The loop on a manual time line. No provider is enabled, so a cycle is quick and
// shows as one `provider-data-updated`.
struct LoopFixture {
    SchedulerFixture f;
    ManualSleeper sleeper;
    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(sleeper);
    size_t cycles = 0;

    LoopFixture() { f.enable_only({}); }
    ~LoopFixture() { runtime.reset(); }  // stops the loop before the state goes

    void start(CredentialSearch search = [] { return state::DetectedCredentials{}; }) {
        start_scheduler(f.handle(runtime.get()), f.state, std::move(search));
    }
    // The loop's wait once it has gone to sleep.
    std::vector<Duration> waits(size_t sleepers = 1) {
        EXPECT_TRUE(sleeper.wait_for_sleepers(sleepers));
        return sleeper.pending();
    }
    // Moves time on and waits for the cycle that follows.
    void advance_to_cycle(Duration d) {
        ASSERT_TRUE(sleeper.wait_for_sleepers(1));
        sleeper.advance(d);
        ASSERT_TRUE(f.events->wait_for(kCycleEvent, ++cycles));
    }
    // Waits (in real time) until the start-up saves of these providers ended.
    bool saves_done(std::initializer_list<const char*> ids) {
        for (int i = 0; i < 500; ++i) {
            bool pending = false;
            for (const char* id : ids) pending = pending || f.state->found_keys.save_pending(id);
            if (!pending) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Saves settings as the settings window does, through its command.
    void save(const nlohmann::json& settings) {
        const auto table = commands::settings_commands();
        const auto spec = std::ranges::find(table, std::string_view("save_settings"), &commands::CommandSpec::name);
        ASSERT_NE(spec, table.end());
        auto answer = commands::run_command(*spec, {{"settings", settings}}, f.state, f.handle(runtime.get()));
        ASSERT_TRUE(answer.has_value()) << answer.error();
    }
    // Waits (in real time) until the loop's one wait is `left`.
    bool wait_is(Duration left) {
        for (int i = 0; i < 500; ++i) {
            if (sleeper.pending() == std::vector<Duration>{left}) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void set_interval(const std::string& value) {
        test::exec(f.db(), "UPDATE settings SET value = '" + value + "' WHERE key = 'poll_interval_minutes'");
    }
};

TEST(PollInterval, UsableValues) {
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        {"15", 15},          {"+30", 30}, {"007", 7},  {"1", 1},      {"18446744073709551615", UINT64_MAX},
        {"0", std::nullopt}, {"", std::nullopt},     {"+", std::nullopt},   {"++5", std::nullopt},
        {"-5", std::nullopt}, {" 15", std::nullopt}, {"15 ", std::nullopt}, {"15.0", std::nullopt},
        {"abc", std::nullopt}, {"18446744073709551616", std::nullopt},
    };
    for (auto [text, value] : cases) EXPECT_EQ(parse_poll_interval(text), value) << '"' << text << '"';
    EXPECT_EQ(poll_period(5), std::optional<Duration>(5min));
    EXPECT_EQ(poll_period(UINT64_MAX), std::nullopt) << "beyond what a timer accepts";
}

TEST(SchedulerLoop, FirstCycleAfterThreeSecondsThenEveryPeriodFollowingTheSetting) {
    LoopFixture l;
    auto capture = log::install_capture();
    l.start();
    EXPECT_EQ(l.waits(), std::vector<Duration>{3s});
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: auto-detect: stored 0 found keys in AppState"));
    EXPECT_EQ(l.f.events->count("auto-detect-results"), 0u);

    l.set_interval("5");  // read only at the second tick
    l.advance_to_cycle(3s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{900s});
    l.sleeper.advance(899s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{1s});
    l.advance_to_cycle(1s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{300s}) << "the new period applies from this wait on";
    l.set_interval("15");
    l.advance_to_cycle(300s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{900s});
    l.set_interval("+30");
    l.advance_to_cycle(900s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{1800s});
    l.set_interval("007");
    l.advance_to_cycle(1800s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{420s});
    EXPECT_EQ(l.f.events->count(kCycleEvent), 5u);
}

// With an hour stored, 5 minutes chosen 1,000 s into the hour's wait: the next
// cycle comes 300 s after the choice. The same value again leaves the wait as it
// is; a longer one counts from its choice too.
TEST(SchedulerLoop, AChangedIntervalAppliesToTheWaitUnderWay) {
    LoopFixture l;
    l.set_interval("60");
    l.start();
    l.advance_to_cycle(3s);
    l.advance_to_cycle(900s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{3600s});
    l.sleeper.advance(1000s);
    l.save({{"poll_interval_minutes", 5}});
    ASSERT_TRUE(l.wait_is(300s)) << l.sleeper.pending()[0].count();
    l.advance_to_cycle(300s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{300s});

    l.sleeper.advance(100s);
    l.save({{"poll_interval_minutes", 5}, {"theme", "dark"}});
    l.advance_to_cycle(200s);  // a restarted wait would still have 100 s to go

    l.sleeper.advance(100s);
    l.save({{"theme", "light"}});  // other settings leave the wait alone
    l.set_interval("30");          // nor does a write that bypasses the command wake it
    l.sleeper.advance(1s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{199s});
    l.save({{"poll_interval_minutes", 15}});
    ASSERT_TRUE(l.wait_is(900s));
    l.advance_to_cycle(900s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{900s});
    EXPECT_EQ(l.f.events->count(kCycleEvent), 5u);
}

TEST(SchedulerLoop, UnusableValuesKeepThePeriodInForce) {
    LoopFixture l;
    l.start();
    l.advance_to_cycle(3s);
    for (const char* value : {"0", "", "abc", "-5", "15.0", " 15", "99999999999999999999", "18446744073709551615"}) {
        l.set_interval(value);
        l.advance_to_cycle(900s);
        EXPECT_EQ(l.waits(), std::vector<Duration>{900s}) << '"' << value << '"';
    }
    test::exec(l.f.db(), "DELETE FROM settings WHERE key = 'poll_interval_minutes'");
    l.advance_to_cycle(900s);
    EXPECT_EQ(l.waits(), std::vector<Duration>{900s});
}

TEST(SchedulerLoop, StartupReportSaysOnlyWhetherVariablesAreSet) {
    LoopFixture l;
    l.f.tc.env->set("OPENAI_API_KEY", "sk-very-secret");
    l.f.tc.env->set("ANTHROPIC_API_KEY", "");
    l.f.tc.env->set("ANTHROPIC_AUTH_TOKEN", "bad \xFF utf8");
    auto capture = log::install_capture();
    l.start();
    l.waits();
    const auto lines = capture.lines();
    std::vector<std::string> report;
    for (const auto& line : lines)
        if (auto at = line.find("startup env: "); at != std::string::npos) report.push_back(line.substr(at));
    EXPECT_EQ(report, (std::vector<std::string>{
                          "startup env: OPENAI_API_KEY = SET", "startup env: CLOUDFLARE_API_TOKEN = NOT SET",
                          "startup env: ANTHROPIC_API_KEY = NOT SET", "startup env: ANTHROPIC_AUTH_TOKEN = NOT SET",
                          "startup env: HOME = SET"}));
    EXPECT_EQ(capture.text().find("sk-very-secret"), std::string::npos);
}

TEST(SchedulerLoop, FindsAreKeptStoredAndAnnouncedWithFourReEmits) {
    LoopFixture l;
    auto capture = log::install_capture();
    l.start([] { return state::DetectedCredentials{{"anthropic", "sk-ant-found"}, {"kimi", "sk-kimi-found"}}; });
    // The loop waits 3 s, the re-emission task its first 1 s.
    EXPECT_EQ(l.waits(2), (std::vector<Duration>{1s, 3s}));
    EXPECT_EQ(l.f.state->auto_detect_results.copy().size(), 2u);
    ASSERT_TRUE(l.saves_done({"anthropic", "kimi"}));
    EXPECT_EQ(l.f.secrets->peek("anthropic"), "sk-ant-found");
    EXPECT_EQ(l.f.secrets->peek("kimi"), "sk-kimi-found");
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: auto-detect: auto-saved credential for anthropic"));
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: auto-detect: auto-saved credential for kimi"));
    EXPECT_TRUE(has_line(capture, "INFO ledgerlark_lib::scheduler: auto-detect: stored 2 found keys in AppState"));
    const nlohmann::json presence = {{"anthropic", true}, {"kimi", true}};
    auto detect_events = [&] {
        std::vector<nlohmann::json> payloads;
        for (const auto& e : l.f.events->events())
            if (e.name == "auto-detect-results") payloads.push_back(e.payload);
        return payloads;
    };
    EXPECT_EQ(detect_events(), std::vector<nlohmann::json>{presence});

    // Re-emits at +1, +4, +9 and +19 s; the first cycle at +3 s.
    l.sleeper.advance(1s);
    ASSERT_TRUE(l.f.events->wait_for("auto-detect-results", 2));
    EXPECT_EQ(l.waits(2), (std::vector<Duration>{2s, 3s}));
    l.advance_to_cycle(2s);
    EXPECT_EQ(l.waits(2), (std::vector<Duration>{1s, 900s}));
    const std::tuple<Duration, size_t, std::vector<Duration>> steps[] = {
        {1s, 3, {5s, 899s}}, {5s, 4, {10s, 894s}}, {10s, 5, {884s}}};
    for (const auto& [step, emits, pending] : steps) {
        l.sleeper.advance(step);
        ASSERT_TRUE(l.f.events->wait_for("auto-detect-results", emits));
        EXPECT_EQ(l.waits(pending.size()), pending) << emits;
    }
    EXPECT_EQ(detect_events(), std::vector<nlohmann::json>(5, presence));
    // (the last one's line may still be on its way)
    for (const char* delay : {"+1s", "+3s", "+5s"})
        EXPECT_TRUE(has_line(capture, std::string("DEBUG ledgerlark_lib::scheduler: auto-detect: re-emitted at ") + delay));
    EXPECT_EQ(l.f.events->count(kCycleEvent), 1u);
    for (const char* secret : {"sk-ant-found", "sk-kimi-found"})
        EXPECT_EQ(capture.text().find(secret), std::string::npos);
}

TEST(SchedulerLoop, FailedStoresAndABrokenGuardDoNotStopTheStartUp) {
    LoopFixture l;
    l.f.secrets->fail_with("no Secret Service");
    l.f.state->auto_detect_results.replace({{"openai", "old"}});
    l.f.state->auto_detect_results.mark_broken_for_test();
    auto capture = log::install_capture();
    l.start([] { return state::DetectedCredentials{{"deepseek", "sk-d"}}; });
    l.waits(2);
    ASSERT_TRUE(l.saves_done({"deepseek"}));
    EXPECT_TRUE(has_line(capture, "WARN ledgerlark_lib::scheduler: Failed to auto-save detected credential for deepseek: "
                                  "no Secret Service"))
        << capture.text();
    // Shown with the status, and the key is used all the same.
    EXPECT_EQ(l.f.state->found_keys.save_error("deepseek"), "no Secret Service");
    EXPECT_EQ(l.f.state->found_keys.key_in_use("deepseek"), "sk-d");
    EXPECT_TRUE(has_line(capture, "auto-detect: stored 1 found keys in AppState"));
    EXPECT_EQ(l.f.events->count("auto-detect-results"), 1u);
    EXPECT_TRUE(l.f.state->auto_detect_results.broken());
    l.advance_to_cycle(3s);
}

// A Secret Service that answers nothing until released, as behind a keyring
// prompt nobody sees; then every call fails as a timed-out one would.
class HeldSecretStore final : public platform::secret::SecretStore {
public:
    std::expected<void, std::string> store(std::string_view, std::string_view) const override {
        wait();
        return std::unexpected(std::string(kTimedOut));
    }
    std::expected<std::optional<std::string>, std::string> load(std::string_view) const override {
        wait();
        return std::unexpected(std::string(kTimedOut));
    }
    std::expected<void, std::string> remove(std::string_view) const override {
        wait();
        return std::unexpected(std::string(kTimedOut));
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    static constexpr std::string_view kTimedOut = "Timeout was reached";

private:
    void wait() const {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return released_; });
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool released_ = false;
};

TEST(SchedulerLoop, TheFirstCycleUsesFoundKeysWhileTheirSavesWait) {
    LoopFixture l;
    auto held = std::make_shared<HeldSecretStore>();
    // Released before the runtime ends, whatever the test found (the save waits on it).
    struct ReleaseAtEnd {
        HeldSecretStore& store;
        ~ReleaseAtEnd() { store.release(); }
    } release_at_end{*held};
    l.f.state = std::make_shared<state::AppState>(l.f.db(), providers::build_provider_registry(l.f.tc.context), held);
    l.f.enable_only({"deepseek"});
    l.f.service.on("GET", "/user/balance",
                   test::Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"USD",)"
                                          R"("total_balance":"3.50","granted_balance":"0","topped_up_balance":"3.50"}]})"));
    l.start([] { return state::DetectedCredentials{{"deepseek", "sk-deepseek-found"}}; });
    // Both the loop's 3-s wait and the re-emission task's first one, so that the
    // time moved on reaches the loop's wait too.
    EXPECT_EQ(l.waits(2), (std::vector<Duration>{1s, 3s}));
    l.advance_to_cycle(3s);
    EXPECT_GT(l.f.count("SELECT COUNT(*) FROM quota_snapshots WHERE provider_id = 'deepseek'"), 0);
    const auto requests = l.f.service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-deepseek-found");
    EXPECT_TRUE(l.f.state->found_keys.save_pending("deepseek"));

    held->release();
    ASSERT_TRUE(l.saves_done({"deepseek"}));
    EXPECT_EQ(l.f.state->found_keys.save_error("deepseek"), HeldSecretStore::kTimedOut);
}

}  // namespace
}  // namespace ledgerlark::scheduler
