#include "platform/server/command_call.hpp"
#include "server_fixture.hpp"

#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace ledgerlark::platform::server {
using namespace ledgerlark::test;
namespace {

TEST_F(ServerTest, CommandAnswersOkWithItsValue) {
    auto reply = call("has_credential", R"({"providerId":"kimi","extra":[1,2]})");
    ASSERT_EQ(reply.status, 200) << reply.curl_error;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.json(), nlohmann::json::parse(
                                R"({"ok":{"name":"has_credential","args":{"providerId":"kimi","extra":[1,2]}}})"));
}

TEST_F(ServerTest, CommandFailureAndNullValue) {
    on_command = [](CommandCall call) {
        if (call.name == "save_credential") call.reply.error("database is locked");
        else call.reply.ok(nullptr);
        return true;
    };
    auto failed = call("save_credential", "{}");
    EXPECT_EQ(failed.json(), nlohmann::json::parse(R"({"error":"database is locked"})"));
    auto empty = call("delete_credential", "{}");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"ok":null})");
}

TEST_F(ServerTest, BodyRunsOnTheExecutorNotTheServerThread) {
    ASSERT_EQ(call("get_settings", "{}").status, 200);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(threads.made(handler_thread));
}

TEST_F(ServerTest, AnswerMayComeLaterFromAnotherTask) {
    std::thread later;
    on_command = [&later](CommandCall call) {
        later = std::thread([reply = call.reply] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            reply.ok(42);
            reply.error("second answer is ignored");
        });
        return true;
    };
    auto reply = call("refresh_provider", R"({"providerId":"openai"})");
    later.join();
    EXPECT_EQ(reply.body, R"({"ok":42})");
}

TEST_F(ServerTest, UnknownAndUnansweredAndThrowingCommands) {
    on_command = [](CommandCall call) {
        if (call.name == "lost") return true;  // drops its reply unanswered
        if (call.name == "throws") throw std::runtime_error("bad state");
        return false;
    };
    auto unknown = call("Refresh_Provider", "{}");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.json()["error"], "Unknown command: Refresh_Provider");

    auto lost = call("lost", "{}");
    EXPECT_EQ(lost.status, 500);
    EXPECT_EQ(lost.json()["error"], kNoAnswerError);

    auto thrown = call("throws", "{}");
    EXPECT_EQ(thrown.json()["error"], "bad state");
}

TEST_F(ServerTest, BadBodiesAndNamesNeverReachTheHandler) {
    struct Case {
        std::string name;
        std::string body;
        long status;
    };
    const std::vector<Case> cases = {
        {"fetch_all_providers", "{not json", 400},
        {"fetch_all_providers", "", 400},
        {"fetch_all_providers", "{\"a\":\"\xff\"}", 400},  // not UTF-8
        {"bad-name", "{}", 404},
        {"bad%2Fname", "{}", 404},
        {std::string(65, 'a'), "{}", 404},
    };
    for (const auto& c : cases) {
        auto reply = call(c.name, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << " " << c.body;
        EXPECT_TRUE(reply.json().contains("error")) << reply.body;
    }
    EXPECT_EQ(commands_run.load(), 0);
}

TEST_F(ServerTest, JsonThatIsNotAnObjectIsPassedOn) {
    auto reply = call("fetch_all_providers", "[1]");
    EXPECT_EQ(reply.json()["ok"]["args"], nlohmann::json::parse("[1]"));
}

TEST_F(ServerTest, InvalidUtf8InAnAnswerIsReplacedNotFatal) {
    on_command = [](CommandCall call) {
        call.reply.ok(std::string("caf\xe9"));
        return true;
    };
    auto reply = call("export_history_csv", R"({"days":30})");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.json()["ok"], "caf\xef\xbf\xbd");
}

TEST_F(ServerTest, StopAnswersACallStillWaiting) {
    // The handler may still run after the test body has returned (the stop
    // answers the call first), so what it uses is its own.
    struct Kept {
        std::mutex mutex;
        std::optional<CommandReply> reply;
    };
    on_command = [kept = std::make_shared<Kept>()](CommandCall call) {
        std::lock_guard lock(kept->mutex);
        kept->reply = call.reply;  // never answered
        return true;
    };
    std::thread stopper([&] {
        eventually([&] { return commands_run.load() == 1; });
        server->stop();
    });
    auto reply = call("refresh_all_providers", "{}");
    stopper.join();
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.json()["error"], "Server is shutting down");
}

// A stop given time lets the calls under way answer (a key change that finishes
// while the stop waits), refuses calls that come after it began, and answers the
// rest with the shutdown error once its time is up.
TEST_F(ServerTest, StopWaitsForTheAnswersUnderWay) {
    struct Kept {
        std::mutex mutex;
        std::optional<CommandReply> never;
        std::atomic<bool> stop_began{false};
    };
    auto kept = std::make_shared<Kept>();
    on_command = [kept](CommandCall call) {
        if (call.name == "refresh_all_providers") {
            std::lock_guard lock(kept->mutex);
            kept->never = call.reply;  // never answered
            return true;
        }
        if (call.name != "save_credential") {
            call.reply.ok(nullptr);
            return true;
        }
        // Answers only once the stop has begun, as a key change still under way does.
        std::thread([kept, reply = call.reply] {
            while (!kept->stop_began.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            reply.ok(nullptr);
        }).detach();
        return true;
    };
    auto saved = std::async(std::launch::async, [&] { return call("save_credential", "{}"); });
    auto waiting = std::async(std::launch::async, [&] { return call("refresh_all_providers", "{}"); });
    ASSERT_TRUE(eventually([&] { return commands_run.load() == 2; }));
    EXPECT_EQ(call("get_settings", "{}").status, 200);

    const auto began = std::chrono::steady_clock::now();
    std::thread stopper([&] { server->stop(began + std::chrono::seconds(2)); });
    kept->stop_began.store(true);
    ASSERT_TRUE(eventually([&] { return call("get_settings", "{}").status == 503; }));
    const auto late = call("get_settings", "{}");
    EXPECT_EQ(late.json()["error"], "Server is shutting down");

    const auto answer = saved.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":null})");
    const auto unanswered = waiting.get();
    stopper.join();
    EXPECT_EQ(unanswered.status, 503);
    EXPECT_EQ(unanswered.json()["error"], "Server is shutting down");
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
}

TEST(CommandReply, DroppedUnansweredAnswersNoAnswer) {
    auto [reply, channel] = CommandReply::open();
    EXPECT_FALSE(channel->wait_for(std::chrono::milliseconds(1)).has_value());
    { auto copy = reply; }
    EXPECT_FALSE(channel->wait_for(std::chrono::milliseconds(1)).has_value());  // one copy still alive
    reply = CommandReply{};
    auto answer = channel->wait_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, kNoAnswerError);
}

}  // namespace
}  // namespace ledgerlark::platform::server
