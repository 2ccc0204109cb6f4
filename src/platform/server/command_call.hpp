#pragma once
// One command call as the server hands it to the command handler, and the
// one-shot answer channel back to the waiting request.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ledgerlark::platform::server {

inline constexpr const char* kNoAnswerError = "Command ended without an answer";

// What a call ended with: the success value, or the error text.
struct CommandAnswer {
    bool ok = false;
    // The success value (ok). Ordered: the records' key order is part of what
    // the pages receive.
    nlohmann::ordered_json value;
    std::string error;      // the error text (!ok)
};

namespace detail {
struct AnswerSlot;
struct AnswerGuard;
}  // namespace detail

// A copyable handle to the answer of one call. The first ok() or error() wins;
// later ones are ignored. When every copy is gone without an answer, the call is
// answered with kNoAnswerError, so a request never waits for a lost call.
// A default-constructed reply belongs to no call and ignores answers.
class CommandReply {
public:
    void ok(nlohmann::ordered_json value) const;
    void error(std::string text) const;
    bool answered() const;

    // Internal: the server's side of the channel.
    struct Channel;
    static std::pair<CommandReply, std::shared_ptr<Channel>> open();

private:
    std::shared_ptr<detail::AnswerGuard> guard_;
};

// The server's end: waits for the answer.
struct CommandReply::Channel {
    std::shared_ptr<detail::AnswerSlot> slot;
    // The answer, once there, or nothing after the timeout.
    std::optional<CommandAnswer> wait_for(std::chrono::milliseconds timeout) const;
};

struct CommandCall {
    std::string name;        // the command name from the request path
    nlohmann::json args;     // the request body (normally an object)
    CommandReply reply;
};

// Runs on the executor, never on the thread that received the request. Returns
// false when the name is no known command (the server then answers with its
// unknown-command error); otherwise answers through call.reply, now or later.
using CommandHandler = std::function<bool(CommandCall call)>;

// Runs a piece of work on some other thread (the program's task pool).
using Executor = std::function<void(std::function<void()>)>;

}  // namespace ledgerlark::platform::server
