#include "config/capability.hpp"

#include <algorithm>

namespace ledgerlark::config {
namespace {

using Ops = std::string_view;

constexpr Ops kApp[] = {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                        "supports_multiple_windows", "version", "shell_version"};
constexpr Ops kAutostart[] = {"disable", "enable", "is_enabled"};
constexpr Ops kEvent[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr Ops kImage[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr Ops kMenu[] = {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                         "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                         "set_checked", "set_enabled", "set_icon", "set_text", "text"};
constexpr Ops kNotification[] = {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                                 "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                                 "permission_state", "register_action_types", "register_listener",
                                 "remove_active", "request_permission", "show"};
constexpr Ops kOpener[] = {"open_url", "reveal_item_in_dir"};
constexpr Ops kPath[] = {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                         "resolve_directory"};
constexpr Ops kResources[] = {"close"};
constexpr Ops kTray[] = {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                         "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                         "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"};
constexpr Ops kWebview[] = {"create_webview_window", "get_all_webviews", "internal_toggle_devtools",
                            "webview_position", "webview_size"};
constexpr Ops kWindow[] = {"activity_name", "available_monitors", "close", "create", "current_monitor",
                           "cursor_position", "get_all_windows", "hide", "inner_position", "inner_size",
                           "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
                           "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                           "is_minimizable", "is_minimized", "is_resizable", "is_visible", "minimize",
                           "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
                           "scale_factor", "scene_identifier", "set_always_on_top", "set_focus", "set_position",
                           "set_size", "show", "start_dragging", "start_resize_dragging", "theme", "title",
                           "unminimize"};

constexpr CapabilityFamily kFamilies[] = {
    {"app", kApp},         {"autostart", kAutostart}, {"event", kEvent},           {"image", kImage},
    {"menu", kMenu},       {"notification", kNotification}, {"opener", kOpener},  {"path", kPath},
    {"resources", kResources}, {"tray", kTray},       {"webview", kWebview},       {"window", kWindow},
};

constexpr ShellOperation kPageOps[] = {
    {"opener", "open_url"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"window", "hide"},
    {"window", "set_always_on_top"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "monitor_from_point"},
    {"window", "get_all_windows"},
    {"window", "set_position"},
    {"window", "show"},
    {"window", "unminimize"},
    {"window", "set_focus"},
    {"window", "start_dragging"},
    {"webview", "create_webview_window"},
};

}  // namespace

std::span<const CapabilityFamily> capability_families() { return kFamilies; }

std::span<const ShellOperation> page_operations() { return kPageOps; }

bool is_granted(std::string_view label, std::string_view family, std::string_view operation) {
    if (std::find(kWindowLabels.begin(), kWindowLabels.end(), label) == kWindowLabels.end()) return false;
    const ShellOperation op{family, operation};
    return std::find(std::begin(kPageOps), std::end(kPageOps), op) != std::end(kPageOps);
}

}  // namespace ledgerlark::config
