/*
 * Installs a GLib structured log writer that applies GLib's own debug filter, maps the level, and
 * forwards the message and its domain to the program's logger instead of standard error.
 */
#include "platform/shell/glib_log.hpp"

#include <glib.h>

#include <string_view>

#include "platform/core/log.hpp"

namespace ledgerlark::platform::shell {
namespace {

// Checked from most severe down, so a record carrying several level bits takes the highest;
// anything else is debug.
log::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::error;
    if (flags & G_LOG_LEVEL_WARNING) return log::Level::warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::info;
    return log::Level::debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n_fields, gpointer) {
    // GLib's own rule for its chatter: debug and info records only with
    // G_MESSAGES_DEBUG naming their domain.
    const char* domain_field = nullptr;
    // The filter wants a nul-terminated domain, so the raw field value is taken as it is; with no
    // GLIB_DOMAIN field it gets null.
    for (gsize i = 0; i < n_fields; ++i)
        if (std::string_view(fields[i].key) == "GLIB_DOMAIN") domain_field = static_cast<const char*>(fields[i].value);
    if (g_log_writer_default_would_drop(flags, domain_field)) return G_LOG_WRITER_HANDLED;
    const auto& logger = log::get(kGtkLogTarget);
    const log::Level level = level_of(flags);
    // Dropping disabled levels before the field scan spares the work for records nobody will see.
    if (!logger.enabled(level)) return G_LOG_WRITER_HANDLED;
    std::string_view message;
    std::string_view domain;
    for (gsize i = 0; i < n_fields; ++i) {
        const std::string_view key(fields[i].key);
        const auto* value = static_cast<const char*>(fields[i].value);
        if (!value) continue;
        // A length of -1 marks a nul-terminated value; otherwise the value spans exactly length
        // bytes.
        const std::string_view text = fields[i].length < 0 ? std::string_view(value)
                                                           : std::string_view(value, static_cast<std::size_t>(fields[i].length));
        if (key == "MESSAGE") message = text;
        else if (key == "GLIB_DOMAIN") domain = text;
    }
    if (domain.empty())
        logger.log(level, message);
    else
        logger.log(level, message, {{"domain", std::string(domain)}});
    // Every record is reported handled, so GLib prints nothing of its own.
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() { g_log_set_writer_func(&write_record, nullptr, nullptr); }

}  // namespace ledgerlark::platform::shell
