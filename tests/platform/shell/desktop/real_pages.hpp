#pragma once
// What the tests of the real pages in native views share: views of a running
// program with its launch token, and a script's answer as text.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "e2e/app_harness.hpp"
#include "platform/shell/window_set.hpp"
#include "support/desktop/desktop_fixture.hpp"

namespace ledgerlark::platform::shell {

// Views of the running program with its launch token (commands and events
// work, window operations do not), made in the stored theme.
inline ViewConfig launch_token_views(test::RunningApp& app) {
    return ViewConfig{.origin = app.url(),
                      .open_externally = {},
                      .download_folder = {},
                      .issue_token = [&app](const std::string&) { return std::expected<std::string, std::string>(app.token()); },
                      .revoke_token = [](std::string_view) {},
                      .stored_theme = [&app] { return app.ok("get_settings", nlohmann::json::object())["theme"].get<std::string>(); }};
}

// The script's result as JSON text; empty when it failed.
inline std::string run_text(ShellWindow& w, const std::string& script) { return test::desktop::run_script(w, script).value_or(""); }

}  // namespace ledgerlark::platform::shell
