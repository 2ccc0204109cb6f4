#include "lib/shell_calls.hpp"

#include <nlohmann/json.hpp>

#include "config/capability.hpp"
#include "platform/json/strict.hpp"
#include "platform/opener/opener.hpp"

namespace ledgerlark::app {
namespace {

using platform::server::Caller;
using platform::server::ShellCall;

constexpr std::string_view kOpener = "opener";
constexpr std::string_view kOpenUrl = "open_url";

void open_url(ShellCall call, const std::shared_ptr<const platform::Environment>& env,
              platform::runtime::Runtime& runtime) {
    auto url = json::required_string(call.args, "url");
    if (!url) {
        call.reply.error(url.error());
        return;
    }
    // xdg-open is waited for (up to a few seconds), so it holds a blocking-pool
    // thread rather than a task thread.
    auto task = runtime.spawn_blocking([reply = call.reply, url = std::move(*url), env] {
        if (auto opened = platform::opener::open_url(url, *env); !opened) reply.error(opened.error());
        else reply.ok(nullptr);
    });
    (void)task;
}

}  // namespace

platform::server::ShellHandler make_shell_handler(std::shared_ptr<const platform::Environment> env,
                                                  std::shared_ptr<platform::runtime::Runtime> runtime,
                                                  WindowCalls windows) {
    return [env = std::move(env), runtime = std::move(runtime), windows = std::move(windows)](ShellCall call) {
        const std::string op = call.family + "/" + call.operation;
        const bool is_opener = call.family == kOpener && call.operation == kOpenUrl;
        switch (call.caller.kind) {
        case Caller::Kind::launch:
            // Browsers and tests hold the launch token: the opener works, windows do not.
            if (is_opener) open_url(std::move(call), env, *runtime);
            else if (config::is_granted("popup", call.family, call.operation)) call.reply.error(kNoWindow);
            else call.reply.error(kOperationRefused + op);
            return true;
        case Caller::Kind::window:
            if (!config::is_granted(call.caller.label, call.family, call.operation)) {
                call.reply.error(kOperationRefused + op);
            } else if (is_opener) {
                open_url(std::move(call), env, *runtime);
            } else if (windows) {
                windows(std::move(call));
            } else {
                call.reply.error(kNoWindow);
            }
            return true;
        case Caller::Kind::anonymous:
            break;
        }
        call.reply.error(kOperationRefused + op);
        return true;
    };
}

}  // namespace ledgerlark::app
