#include "lib/options.hpp"

#include <fmt/format.h>

#include <string_view>

#include "config/app_config.hpp"

namespace ledgerlark::app {
namespace {

constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";

constexpr std::string_view kUsage =
    "usage: ledgerlark [--headless]\n"
    "       ledgerlark --help | --version\n";

constexpr std::string_view kHelpBody = R"(
Shows what you spend on AI services and coding assistants. Runs in the
foreground, logging to standard output, until Ctrl-C (SIGINT), SIGTERM,
SIGHUP (its terminal closed), SIGUSR2, SIGALRM or, without windows, SIGUSR1,
on each of which it ends the same way: a key change under way finishes and
server.json is removed. With a display it shows a menu-bar icon and its popup;
the pages reach the program through a loopback HTTP server on 127.0.0.1.

Options:
  --headless   no windows and no icon, even with a display
  --help       print this help and exit
  --version    print the version and exit

Environment:
  DISPLAY, WAYLAND_DISPLAY   the display; with neither the program runs headless
  GTK_THEME                  ending in ":dark": the windows' dark background
  LEDGERLARK_LOG             log filter (default "ledgerlark_lib=debug,warn";
                             empty: no log)
  NO_COLOR                   no colour in the log (set to any non-empty text);
                             colour is used only when standard output is a terminal
  LEDGERLARK_URL_<KEY>       a service address in place of its default
                             (ANTHROPIC_API, OPENAI_API, OPENROUTER_API, ...)
  HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY
                             proxies, in either case
  ANTHROPIC_API_KEY, ANTHROPIC_AUTH_TOKEN, OPENAI_API_KEY, OPENROUTER_API_KEY,
  DEEPSEEK_API_KEY, DEEPSEEK_API, MOONSHOT_API_KEY, KIMI_API_KEY, MOONSHOT_API,
  ZHIPUAI_API_KEY, ZHIPU_API_KEY, GLM_API_KEY, OPENCODE_API_KEY
                             keys the credential search finds, here and in the
                             shell start-up files (only read)
  ANTHROPIC_BASE_URL, ANTHROPIC_API_BASE, OPENAI_BASE_URL, OPENAI_API_BASE
                             a key above is taken for Anthropic or OpenAI only
                             while these are unset or name that service
  CLOUDFLARE_API_TOKEN       only logged at start as set or not set
  MOONSHOT_REGION, KIMI_API_REGION
                             Kimi's service: cn or ai (default: both tried)
  CODEX_HOME                 the Codex CLI's folder (default ~/.codex)
  CLAUDE_CONFIG_DIR          Claude Code's folders, comma-separated (default
                             ~/.config/claude and ~/.claude)
  OPENCODE_DB                OpenCode's database (a bare name: a file of
                             $XDG_DATA_HOME/opencode)
  PATH                       where the codex and claude programs (for logins)
                             and xdg-open are found
  HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR
                             where the files below are kept
  LEDGERLARK_TEST_LOGIN_WATCH_SECONDS
                             for tests only: a login watch shorter than 300 s

Files:
  $XDG_DATA_HOME/com.ledgerlark.app/data.db
      the database (else ~/.local/share/com.ledgerlark.app/data.db)
  $XDG_DATA_HOME/com.ledgerlark.app/instance.lock
      names the program running on that data folder (its process id and
      address); the folder itself is locked (flock) while it runs, and a
      second start on it names the running one and exits 1
  $XDG_DATA_HOME/com.ledgerlark.app/lookback_claude_code.cache
  $XDG_DATA_HOME/com.ledgerlark.app/lookback_codex.cache
      what the last look-back read of the Claude Code and Codex logs, so that
      a start reads only what changed since (safe to delete: the next
      refresh reads the logs whole)
  $XDG_RUNTIME_DIR/com.ledgerlark.app/server.json
      the server's address and token while the program runs (in the data
      folder when XDG_RUNTIME_DIR is unset)
  $XDG_RUNTIME_DIR/com.ledgerlark.app/server.json.lock
      taken for a moment while server.json is written or removed, and
      removed with it
  $XDG_CONFIG_HOME/autostart/com.ledgerlark.app.desktop
      launch at login (else ~/.config/autostart/)
  Typed-in keys are kept in the Secret Service (GNOME Keyring, KWallet),
  schema com.ledgerlark.app.
)";

}  // namespace

Options parse_options(int argc, const char* const* argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kHelp) return Options{.action = Options::Action::help};
        if (arg == kVersion) return Options{.action = Options::Action::version};
        if (arg == kHeadless) {
            options.headless = true;
        } else {
            return Options{.action = Options::Action::usage_error, .unknown = std::string(arg)};
        }
    }
    return options;
}

std::string usage_text() { return std::string(kUsage); }

std::string help_text() { return std::string(kUsage) + std::string(kHelpBody); }

std::string version_text() { return fmt::format("{} {}\n", config::kPackageName, config::kAppConfig.version); }

}  // namespace ledgerlark::app
