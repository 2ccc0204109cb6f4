// The desktop module (ledgerlark-desktop.so): the GTK side of DesktopApp,
// loaded by open_desktop only when the program starts on a display.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "config/capability.hpp"
#include "lib/desktop_app.hpp"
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

std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

struct DesktopState {
    GDBusConnection* bus = nullptr;
    std::unique_ptr<shell::PrimaryInstance> instance;
    // Set once on the main thread before any window (and so any window token)
    // exists; read by the server's threads only for calls carrying such a token.
    std::atomic<shell::DesktopShell*> shell_ptr{nullptr};
    std::unique_ptr<shell::DesktopShell> shell;

    ~DesktopState() {
        // The icon and the windows go first: they hold the bus.
        shell_ptr = nullptr;
        shell.reset();
        instance.reset();
        if (bus) g_object_unref(bus);
    }
};

class GtkDesktop final : public DesktopApp {
public:
    explicit GtkDesktop(std::unique_ptr<DesktopState> state) : state_(std::move(state)) {}
    WindowCalls window_calls() override;
    std::expected<void, std::string> create_windows(platform::server::LoopbackServer& server,
                                                    const config::AppContext& context,
                                                    std::shared_ptr<const platform::Environment> env,
                                                    std::shared_ptr<platform::runtime::Runtime> runtime,
                                                    std::function<std::string()> stored_theme) override;
    int run_until_signal(const sigset_t& signals) override;

private:
    std::unique_ptr<DesktopState> state_;
};

DesktopOpened open_gtk_desktop(const platform::Environment& env) {
    // GLib's records from the first one on, GTK's own start included.
    shell::route_glib_log();
    if (shell::choose_display(env) == shell::DisplayKind::none) return std::unexpected(kNoDisplay);
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) return std::unexpected(kNoDisplay);

    auto impl = std::make_unique<DesktopState>();
    GError* error = nullptr;
    impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!impl->bus) return std::unexpected(fmt::format("{}: {}", kNoSessionBus, take_message(error)));

    DesktopState* raw = impl.get();
    auto claimed = shell::claim_instance(impl->bus, [raw] {
        if (auto* s = raw->shell_ptr.load()) shell::show_popup_unplaced(s->windows());
    });
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) {
        if (auto asked = shell::ask_running_instance_to_show(impl->bus); !asked) return std::unexpected(asked.error());
        return std::unique_ptr<DesktopApp>();
    }
    impl->instance = std::move(*claimed);
    return std::unique_ptr<DesktopApp>(std::make_unique<GtkDesktop>(std::move(impl)));
}

WindowCalls GtkDesktop::window_calls() {
    return [impl = state_.get()](platform::server::ShellCall call) {
        if (auto* s = impl->shell_ptr.load()) s->operations().call(std::move(call));
        else call.reply.error(kNoWindow);
    };
}

std::expected<void, std::string> GtkDesktop::create_windows(platform::server::LoopbackServer& server,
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
    auto started = shell::DesktopShell::start(state_->bus, std::move(options));
    if (!started) return std::unexpected(started.error());
    state_->shell = std::move(*started);
    state_->shell_ptr = state_->shell.get();
    return {};
}

int GtkDesktop::run_until_signal(const sigset_t& signals) {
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

}  // namespace
}  // namespace ledgerlark::app

extern "C" __attribute__((visibility("default"))) void ledgerlark_open_desktop(
    const ledgerlark::platform::Environment* env, ledgerlark::app::DesktopOpened* out) {
    *out = ledgerlark::app::open_gtk_desktop(*env);
}
