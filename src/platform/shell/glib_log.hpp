#pragma once
// Routes GLib, GTK and WebKit log records into the program's log, target
// ledgerlark_lib::gtk, instead of their own lines on standard error.
namespace ledgerlark::platform::shell {

inline constexpr const char* kGtkLogTarget = "ledgerlark_lib::gtk";

// Installs the writer; call once, before GTK starts.
void route_glib_log();

}  // namespace ledgerlark::platform::shell
