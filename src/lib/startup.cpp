#include "lib/startup.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "auto_detect/credential_search.hpp"
#include "commands/settings.hpp"
#include "config/app_context.hpp"
#include "config/page_set.hpp"
#include "db/init.hpp"
#include "lib/command_table.hpp"
#include "lib/desktop_app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/event_bridge.hpp"
#include "lib/logging.hpp"
#include "lib/options.hpp"
#include "lib/shell_calls.hpp"
#include "local_usage/cache_leftovers.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"
#include "platform/events/event_bus.hpp"
#include "platform/files/user_home.hpp"
#include "platform/notify/libnotify_notifier.hpp"
#include "platform/process/signals.hpp"
#include "platform/secret/libsecret_store.hpp"
#include "platform/server/instance_lock.hpp"
#include "platform/server/loopback_server.hpp"
#include "platform/server/server_info.hpp"
#include "providers/registry.hpp"
#include "scheduler/scheduler_loop.hpp"

namespace ledgerlark::app {
namespace {

constexpr const char* kNoDataDir = "Could not resolve app data directory";
constexpr const char* kDatabaseFailed = "Failed to open SQLite database";
constexpr const char* kContextFailed = "The application context failed during creation";
constexpr int kContextFailedStatus = 101;
constexpr const char* kChangesStillRunning = "A key change still runs after {} s; ending without it";
// How long the end waits for the calls under way and a key change: longer than
// a change that meets a busy database (its 5 s wait) and then undoes its first half.
constexpr std::chrono::seconds kChangeWaitLimit{12};

// The signals that end the program as SIGTERM does (server.json removed, a key
// change under way finished): each would otherwise end it on the spot. SIGHUP
// comes with a closed terminal, whose program a desktop user expects to end as on
// Ctrl-C; the program itself uses neither the user signals nor the alarm.
constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGUSR2, SIGALRM};
// The web engine of the windows suspends its threads with SIGUSR1 to collect
// garbage, which a thread that blocks it would never answer: it stops the
// program only without windows.
constexpr int kStopSignalWithoutWindows = SIGUSR1;

sigset_t stop_signal_set(bool windows) {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kStopSignals) sigaddset(&set, number);
    if (!windows) sigaddset(&set, kStopSignalWithoutWindows);
    return set;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

auto_detect::Finds search_machine(const platform::Environment& env) {
    return auto_detect::auto_detect_all(env, platform::user_home(env));
}

}  // namespace

int run(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    switch (options.action) {
        case Options::Action::help: std::fputs(help_text().c_str(), stdout); return 0;
        case Options::Action::version: std::fputs(version_text().c_str(), stdout); return 0;
        case Options::Action::usage_error:
            std::fprintf(stderr, "ledgerlark: unknown argument '%s'\n%s", options.unknown.c_str(), usage_text().c_str());
            return 2;
        case Options::Action::run: break;
    }
    const bool headless_flag = options.headless;
    auto env = std::make_shared<platform::ProcessEnvironment>();
    const bool windows = desktop_wanted(*env, headless_flag);

    // The stop signals are taken by sigwait() below; blocking them before any
    // thread starts makes every thread inherit the mask.
    const sigset_t stop_signals = stop_signal_set(windows);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    platform::process::ignore_sigpipe();
    platform::process::ignore_sigxfsz();

    init_logging(*env);
    const auto& log = log::get(kLogTarget);

    auto context = config::build_app_context_on_thread();
    if (!context) {
        std::fprintf(stderr, "%s: %s\n", kContextFailed, context.error().c_str());
        std::_Exit(kContextFailedStatus);
    }

    // With a display: GTK, and one running program per session. A second start
    // has shown the running program's popup and is done.
    std::unique_ptr<DesktopApp> desktop;
    if (windows) {
        auto opened = open_desktop(*env);
        if (!opened) fail(opened.error());
        if (!*opened) {
            log.info("{}", kShownRunning);
            std::fflush(stdout);
            std::_Exit(0);
        }
        desktop = std::move(*opened);
    }

    auto clock = std::make_shared<platform::SystemClock>();
    auto bus = std::make_shared<platform::events::EventBus>();
    auto runtime = std::make_shared<platform::runtime::Runtime>();
    const auto home = platform::user_home(*env).value_or(std::filesystem::path());
    state::AppHandle handle{bus, std::make_shared<platform::notify::LibnotifyNotifier>(), runtime, env, clock, home};
    Dispatcher dispatcher(command_table(), handle);

    auto data_dir = platform::resolve_app_data_dir(*env);
    if (!data_dir) fail(std::string(kNoDataDir) + ": " + data_dir.error());
    log.info("Data directory: {}", data_dir->string());

    // One program per data folder, on every path: a second one ends here,
    // before it opens the database or writes server.json (or a folder that
    // cannot be created or locked, which the message names).
    auto instance = platform::server::InstanceLock::acquire(*data_dir, ::getpid());
    if (!instance) fail(instance.error().message);
    // With the lock held no other program writes here: what a write cut short
    // by an earlier program's end left behind goes.
    if (const auto removed = local_usage::remove_stale_cache_temporaries(*data_dir, ::getpid()))
        log.info("Removed {} look-back cache files left by an unfinished write", removed);

    auto pool = db::init_database(*data_dir);
    if (!pool) fail(std::string(kDatabaseFailed) + ": " + pool.error().message);

    auto registry = providers::build_provider_registry(env, clock, home);
    if (!registry) fail(registry.error());

    auto secrets = std::shared_ptr<const platform::secret::SecretStore>(
        &platform::secret::system_secret_store(), [](const platform::secret::SecretStore*) {});
    auto app_state = std::make_shared<state::AppState>(std::move(*pool), *registry, secrets);
    dispatcher.manage_state(app_state);

    EventBridge events(*bus);
    auto server = platform::server::LoopbackServer::start(
        config::compiled_page_set(), [&dispatcher](platform::server::CommandCall call) { return dispatcher.dispatch(std::move(call)); },
        [runtime](std::function<void()> work) { runtime->spawn_detached(std::move(work)); }, events, {},
        make_shell_handler(env, runtime, desktop ? desktop->window_calls() : WindowCalls{}));
    if (!server) fail("Could not start the page server: " + server.error());

    if (auto recorded = instance->record_address((*server)->url()); !recorded)
        log.warn("Could not record the address in the lock file: {}", recorded.error());
    std::optional<std::filesystem::path> info_file;
    if (auto dir = platform::server::server_info_dir(*env)) {
        auto written = platform::server::write_server_info(*dir, (*server)->url(), (*server)->token());
        if (!written) fail("Could not write server.json: " + written.error());
        info_file = *written;
    } else {
        fail("Could not resolve the runtime directory: " + dir.error());
    }
    log.info("Serving pages and commands on {}", (*server)->url());

    // The hidden popup, then the menu-bar icon, then the scheduler.
    if (desktop) {
        if (auto created = desktop->create_windows(**server, *context, env, runtime,
                                                       [app_state] { return commands::stored_theme(app_state->db); }); !created) {
            if (info_file) (void)platform::server::remove_server_info(*info_file, (*server)->token());
            fail("Could not show the menu-bar icon: " + created.error());
        }
    }
    scheduler::start_scheduler(handle, app_state, [env] { return search_machine(*env); });

    int signal_number = 0;
    if (desktop) signal_number = desktop->run_until_signal(stop_signals);
    else sigwait(&stop_signals, &signal_number);
    log.info("Stopping on signal {}", signal_number);
    if (info_file) (void)platform::server::remove_server_info(*info_file, (*server)->token());
    // The calls under way, a key change among them, are answered before the
    // server goes; one asked for from now on is refused ("Server is shutting
    // down"). A key change whose caller has gone still finishes, under the
    // same bound.
    const auto deadline = std::chrono::steady_clock::now() + kChangeWaitLimit;
    (*server)->stop(deadline);
    if (!app_state->credential_locks.finish_changes(deadline))
        log.warn(kChangesStillRunning, kChangeWaitLimit.count());
    // Other background work (a refresh in flight, a login watcher) ends with the
    // process; nothing of it needs to finish.
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace ledgerlark::app
