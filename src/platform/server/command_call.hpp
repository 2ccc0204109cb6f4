#pragma once
// One command call as the server hands it to the command handler, and the
// one-shot answer channel back to the waiting request.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/server/token_book.hpp"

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
    // Calls `listener` once with the answer: at once when it is already there,
    // otherwise on the thread that answers (or drops the last reply).
    void on_answer(std::function<void(const CommandAnswer&)> listener) const;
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

// A window operation, POST /shell/<family>/<operation>. The caller is what the
// request's token stands for: the launch token has no window.
struct ShellCall {
    std::string family;
    std::string operation;
    nlohmann::json args;
    Caller caller;
    CommandReply reply;
};

// Like CommandHandler: runs on the executor; false for an unknown family or
// operation; answers through call.reply.
using ShellHandler = std::function<bool(ShellCall call)>;

// Runs a piece of work on some other thread (the program's task pool).
using Executor = std::function<void(std::function<void()>)>;

}  // namespace ledgerlark::platform::server
