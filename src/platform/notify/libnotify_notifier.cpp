#include "platform/notify/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <optional>

#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"
#include "platform/core/utf8.hpp"

namespace ledgerlark::platform::notify {
namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib::notify";
constexpr std::string_view kInitFailed = "Desktop notifications unavailable: libnotify could not be initialised";
constexpr std::string_view kNotShown = "Desktop notification not shown";

// notify_init is process-wide; guarded by the notifier's mutex.
bool ensure_initialised() {
    if (notify_is_initted()) return true;
    return notify_init(kAppIdentifier) != FALSE;
}

constexpr std::string_view kBodyMarkup = "body-markup";

// Whether the server reads the body as markup. Unknown (no answer) counts as
// yes: most servers do, and the post that follows fails anyway.
bool server_reads_markup() {
    GList* caps = notify_get_server_caps();
    if (!caps) return true;
    bool markup = false;
    for (GList* c = caps; c; c = c->next)
        if (c->data && kBodyMarkup == static_cast<const char*>(c->data)) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

// The body as the server shows it: "<", "&" and the like escaped where the
// server parses markup, so outside text ("<¥0.01") reads as written.
std::string body_for_server(const std::string& text) {
    if (!server_reads_markup()) return text;
    gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(escaped);
    g_free(escaped);
    return out;
}

// Posts once; the error text on failure.
std::optional<std::string> show(const std::string& summary, const std::string& text) {
    const std::string body = body_for_server(text);
    NotifyNotification* n = notify_notification_new(summary.c_str(), body.c_str(), nullptr);
    GError* error = nullptr;
    std::optional<std::string> failure;
    if (!notify_notification_show(n, &error)) failure = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    g_object_unref(n);
    return failure;
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier() = default;

void LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
    const auto& log = log::get(kLogTarget);
    // D-Bus strings must be valid UTF-8; GLib rejects anything else outright.
    const std::string summary = utf8_lossy(title);
    const std::string text = utf8_lossy(body);

    std::lock_guard lock(mutex_);
    if (!ensure_initialised()) {
        log.log(log::Level::warn, kInitFailed);
        return;
    }
    if (!show(summary, text)) return;
    // libnotify keeps one proxy bound to the server it first reached, and without a
    // running GLib main loop it never learns that the server was replaced. A fresh
    // initialisation drops that proxy; one more try then reaches the current server.
    notify_uninit();
    if (!ensure_initialised()) {
        log.log(log::Level::warn, kInitFailed);
        return;
    }
    if (auto failure = show(summary, text)) log.log(log::Level::warn, kNotShown, {{"error", *failure}});
}

}  // namespace ledgerlark::platform::notify
