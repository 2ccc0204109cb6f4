#include "lib/desktop_app.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "config/capability.hpp"
#include "lib/logging.hpp"
#include "platform/core/log.hpp"
#include "platform/files/user_home.hpp"
#include "platform/opener/opener.hpp"
#include "platform/shell/desktop_shell.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/glib_log.hpp"
#include "platform/shell/popup.hpp"
#include "platform/shell/single_instance.hpp"

namespace ledgerlark::app {
namespace {

namespace shell = platform::shell;

bool is_set(const platform::Environment& env, const char* name) {
    auto v = env.get(name);
    return v && !v->empty();
}

std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

}  // namespace

bool desktop_wanted(const platform::Environment& env, bool headless_flag) {
    return !headless_flag && (is_set(env, "DISPLAY") || is_set(env, "WAYLAND_DISPLAY"));
}

struct DesktopApp::Impl {
    GDBusConnection* bus = nullptr;
    std::unique_ptr<shell::PrimaryInstance> instance;
    // Set once on the main thread before any window (and so any window token)
    // exists; read by the server's threads only for calls carrying such a token.
    std::atomic<shell::DesktopShell*> shell_ptr{nullptr};
    std::unique_ptr<shell::DesktopShell> shell;

    ~Impl() {
        // The icon and the windows go first: they hold the bus.
        shell_ptr = nullptr;
        shell.reset();
        instance.reset();
        if (bus) g_object_unref(bus);
    }
};

DesktopApp::DesktopApp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DesktopApp::~DesktopApp() = default;

std::expected<std::unique_ptr<DesktopApp>, std::string> DesktopApp::open(const platform::Environment& env) {
    // GLib's records from the first one on, GTK's own start included.
    shell::route_glib_log();
    if (shell::choose_display(env) == shell::DisplayKind::none) return std::unexpected(kNoDisplay);
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) return std::unexpected(kNoDisplay);

    auto impl = std::make_unique<Impl>();
    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl->bus) return std::unexpected(fmt::format("{}: {}", kNoSessionBus, take_message(error)));

    Impl* raw = impl.get();
    auto claimed = shell::claim_instance(impl->bus, [raw] {
        if (auto* s = raw->shell_ptr.load()) shell::show_popup_unplaced(s->windows());
    });
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) {
        if (auto asked = shell::ask_running_instance_to_show(impl->bus); !asked) return std::unexpected(asked.error());
        return std::unique_ptr<DesktopApp>();
    }
    impl->instance = std::move(*claimed);
    return std::unique_ptr<DesktopApp>(new DesktopApp(std::move(impl)));
}

WindowCalls DesktopApp::window_calls() {
    return [impl = impl_.get()](platform::server::ShellCall call) {
        if (auto* s = impl->shell_ptr.load()) s->operations().call(std::move(call));
        else call.reply.error(kNoWindow);
    };
}

std::expected<void, std::string> DesktopApp::create_windows(platform::server::LoopbackServer& server,
                                                            const config::AppContext& context,
                                                            std::shared_ptr<const platform::Environment> env,
                                                            std::shared_ptr<platform::runtime::Runtime> runtime,
                                                            std::function<std::string()> stored_theme) {
    const auto* icon = context.default_window_icon;
    if (!icon) return std::unexpected("The application context has no default window icon");
    const auto home = platform::user_home(*env).value_or(std::filesystem::path());
    auto& tokens = server.tokens();
    shell::DesktopOptions options{
        .views =
            {
                .origin = server.url(),
                // The link rule hands an address on; xdg-open is waited for, so
                // it runs on the blocking pool, never on the main loop.
                .open_externally =
                    [env, runtime](std::string url) {
                        auto task = runtime->spawn_blocking([env, url = std::move(url)] {
                            if (auto opened = platform::opener::open_url(url, *env); !opened)
                                log::get(kLogTarget).warn("Could not open {}: {}", url, opened.error());
                        });
                        (void)task;
                    },
                .download_folder = [home] { return shell::download_folder(home); },
                .issue_token = [&tokens](const std::string& label) { return tokens.issue_window_token(label); },
                .revoke_token = [&tokens](std::string_view token) { tokens.revoke(token); },
                .stored_theme = std::move(stored_theme),
            },
        .grant = &config::is_granted,
        .app_id = std::string(context.config->identifier),
        .icon_width = static_cast<int>(icon->width),
        .icon_height = static_cast<int>(icon->height),
        .icon_rgba = icon->rgba,
    };
    auto started = shell::DesktopShell::start(impl_->bus, std::move(options));
    if (!started) return std::unexpected(started.error());
    impl_->shell = std::move(*started);
    impl_->shell_ptr = impl_->shell.get();
    return {};
}

int DesktopApp::run_until_signal(const sigset_t& signals) {
    std::atomic<int> signal_number = 0;
    // The stop signals are blocked everywhere; one thread takes them and ends
    // the main loop from inside it.
    std::thread waiter([&signals, &signal_number] {
        int number = 0;
        sigwait(&signals, &number);
        signal_number = number;
        g_idle_add([](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    });
    gtk_main();
    waiter.join();
    return signal_number;
}

}  // namespace ledgerlark::app
