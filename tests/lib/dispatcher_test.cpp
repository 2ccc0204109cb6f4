#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "commands/command_reader.hpp"
#include "db/init.hpp"
#include "lib/dispatcher.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/secret/memory_store.hpp"
#include "support/provider_context.hpp"

using namespace ledgerlark;
using commands::arg::Integer;
using commands::arg::Text;
using platform::server::CommandAnswer;
using platform::server::CommandCall;
using platform::server::CommandReply;

namespace {

struct Harness {
    platform::runtime::Runtime runtime_storage;
    std::shared_ptr<platform::runtime::Runtime> runtime{&runtime_storage, [](auto*) {}};
    std::atomic<int> body_runs{0};

    state::AppHandle handle() {
        return state::AppHandle{std::make_shared<platform::events::RecordingSink>(),
                                std::make_shared<platform::notify::RecordingNotifier>(), runtime,
                                std::make_shared<platform::MapEnvironment>(),
                                std::make_shared<platform::ManualClock>(), {}};
    }

    app::Dispatcher make() {
        std::vector<commands::CommandSpec> commands = {
            commands::command("has_credential", commands::reads(Text{"providerId"}),
                              [this](const state::AppHandle&, const std::string& id) {
                                  ++body_runs;
                                  return id == "kimi";
                              }),
            commands::command("dismiss_alert", commands::reads(Integer{"alertId"}),
                              [this](const state::AppHandle&, int64_t) {
                                  ++body_runs;
                                  return nlohmann::json(nullptr);
                              }),
        };
        return app::Dispatcher(std::move(commands), handle());
    }

    CommandAnswer call(const app::Dispatcher& d, std::string name, nlohmann::json args, bool* known = nullptr) {
        auto [reply, channel] = CommandReply::open();
        bool k = d.dispatch(CommandCall{std::move(name), std::move(args), reply});
        if (known) *known = k;
        reply = CommandReply{};
        auto answer = channel->wait_for(std::chrono::seconds(10));
        return answer.value_or(CommandAnswer{false, nullptr, "no answer"});
    }
};

}  // namespace

TEST(Dispatcher, RunsBodiesAndAnswersOnceWithValueOrArgumentError) {
    Harness h;
    auto d = h.make();
    auto ok = h.call(d, "has_credential", {{"providerId", "kimi"}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, true);

    auto missing = h.call(d, "has_credential", {{"provider_id", "kimi"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("providerId"), std::string::npos);
    auto typed = h.call(d, "dismiss_alert", {{"alertId", 7.0}});
    EXPECT_FALSE(typed.ok);
    EXPECT_EQ(h.body_runs.load(), 1);
}

TEST(Dispatcher, UnknownAndCaseChangedNamesAreLeftToTheServer) {
    Harness h;
    auto d = h.make();
    for (const char* name : {"Has_Credential", "hasCredential", "", "refreshProvider"}) {
        auto [reply, channel] = CommandReply::open();
        EXPECT_FALSE(d.dispatch(CommandCall{name, nlohmann::json::object(), reply})) << name;
    }
}

TEST(Dispatcher, AutoDetectResultsAnsweredInPlaceAsPresenceMap) {
    Harness h;
    auto d = h.make();
    // Before the state exists: the state error.
    auto early = h.call(d, "get_auto_detect_results", nlohmann::json::object());
    EXPECT_FALSE(early.ok);

    test::TempDir dir;
    auto pool = db::init_database(dir.path() / "data");
    ASSERT_TRUE(pool) << pool.error().message;
    auto st = std::make_shared<state::AppState>(std::move(*pool), nullptr,
                                                std::make_shared<platform::secret::MemorySecretStore>());
    d.manage_state(st);
    EXPECT_EQ(h.call(d, "get_auto_detect_results", nullptr).value, nlohmann::json::object());
    st->auto_detect_results.replace({{"anthropic", "sk-ant-secret"}, {"kimi", "sk-kimi-secret"}});
    auto answer = h.call(d, "get_auto_detect_results", nullptr);
    EXPECT_EQ(answer.value, (nlohmann::json{{"anthropic", true}, {"kimi", true}}));
    EXPECT_EQ(answer.value.dump().find("secret"), std::string::npos);
}

TEST(Dispatcher, CommandsThatWaitOnServicesQueueOnTheirOwnPool) {
    platform::runtime::Runtime runtime(platform::runtime::real_sleeper(), {.max_network_threads = 1});
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::vector<commands::CommandSpec> table = {
        commands::command("refresh_provider", commands::reads(Text{"providerId"}),
                          [&](const state::AppHandle&, const std::string&) {
                              ++started;
                              released.wait();  // a service that does not answer
                              return nlohmann::json(nullptr);
                          }),
        commands::command("has_credential", commands::reads(Text{"providerId"}),
                          [](const state::AppHandle&, const std::string&) { return true; }),
    };
    Harness h;
    h.runtime = std::shared_ptr<platform::runtime::Runtime>(&runtime, [](auto*) {});
    app::Dispatcher d(std::move(table), h.handle());

    std::vector<std::shared_ptr<CommandReply::Channel>> refreshes;
    for (int i = 0; i < 3; ++i) {
        auto [reply, channel] = CommandReply::open();
        // The dispatching thread is handed back at once.
        ASSERT_TRUE(d.dispatch(CommandCall{"refresh_provider", {{"providerId", "deepseek"}}, reply}));
        refreshes.push_back(channel);
    }
    for (int i = 0; i < 1000 && started.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Every refresh waits, one running and the rest queued, while another command is answered.
    auto other = h.call(d, "has_credential", {{"providerId", "kimi"}});
    EXPECT_TRUE(other.ok);
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(runtime.network_pool_stats().queued, 2u);

    release.set_value();
    for (const auto& channel : refreshes) {
        auto answer = channel->wait_for(std::chrono::seconds(10));
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->ok);
    }
    EXPECT_EQ(started.load(), 3);
}
