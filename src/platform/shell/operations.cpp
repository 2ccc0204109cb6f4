/*
 * Runs the window and monitor operations pages ask for: call queues a request onto the GLib main
 * loop, run checks the grant and dispatches by family and operation, and the reply carries JSON
 * built from window state or GDK's monitors. Optional window settings are read leniently, required
 * arguments strictly. A request acts on the caller's own window unless it names another by label,
 * which must then have the caller as its opener.
 */
#include "platform/shell/operations.hpp"

#include <glib.h>

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/shell/monitors.hpp"

namespace ledgerlark::platform::shell {
namespace {

using nlohmann::json;

// Keys default to x and y; passing "width" and "height" spells a size with the same helper.
json point_json(Point p, const char* a = "x", const char* b = "y") { return json{{a, p.x}, {b, p.y}}; }

json monitor_json(const MonitorInfo& m) {
    return json{{"name", m.name},
                {"position", point_json({m.geometry.x, m.geometry.y})},
                {"size", point_json({m.geometry.width, m.geometry.height}, "width", "height")},
                {"workArea",
                 {{"position", point_json({m.work_area.x, m.work_area.y})},
                  {"size", point_json({m.work_area.width, m.work_area.height}, "width", "height")}}},
                {"scaleFactor", m.scale}};
}

// No monitor answers JSON null rather than an error.
json optional_monitor(const std::optional<MonitorInfo>& m) { return m ? monitor_json(*m) : json(nullptr); }

std::expected<double, std::string> number_arg(const json& args, const char* key) {
    auto it = args.find(key);
    // NaN and infinities are refused along with missing keys and non-numbers.
    if (it == args.end() || !it->is_number() || !std::isfinite(it->get<double>()))
        return std::unexpected(fmt::format("Argument {} must be a number", key));
    return it->get<double>();
}

std::expected<int, std::string> int_arg(const json& args, const char* key) {
    auto v = number_arg(args, key);
    if (!v) return std::unexpected(v.error());
    // The range check comes before the conversion, so the int cast cannot overflow; lround rounds
    // halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    if (*v < -1e6 || *v > 1e6) return std::unexpected(fmt::format("Argument {} is out of range", key));
    return static_cast<int>(std::lround(*v));
}

std::expected<bool, std::string> bool_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) return std::unexpected(fmt::format("Argument {} must be true or false", key));
    return it->get<bool>();
}

std::expected<std::string, std::string> text_arg(const json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::unexpected(fmt::format("Argument {} must be a text", key));
    return it->get<std::string>();
}

int int_or(const json& args, const char* key, int fallback) {
    // A missing, wrongly typed or out-of-range value falls back silently: "width": "wide" gives
    // the default 800.
    auto v = int_arg(args, key);
    return v ? *v : fallback;
}

bool bool_or(const json& args, const char* key, bool fallback) {
    auto v = bool_arg(args, key);
    return v ? *v : fallback;
}

// The labels the capability's windows may carry; a page creates no other.
bool creatable_label(std::string_view label) { return label == "dashboard" || label == "settings"; }

// The label is checked against creatable_label before anything else is read; only label and url
// are required, the rest take the defaults below.
ShellResult create_webview_window(WindowSet& windows, const std::string& caller, const json& args) {
    auto label = text_arg(args, "label");
    if (!label) return std::unexpected(label.error());
    if (!creatable_label(*label)) return std::unexpected(fmt::format("A page cannot open a window labelled {}", *label));
    auto url = text_arg(args, "url");
    if (!url) return std::unexpected(url.error());
    // A non-string title becomes the empty title rather than an error.
    WindowSpec spec{
        .label = *label,
        .route = *url,
        .title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>() : "",
        .width = int_or(args, "width", 800),
        .height = int_or(args, "height", 600),
        .min_width = int_or(args, "minWidth", 0),
        .min_height = int_or(args, "minHeight", 0),
        .resizable = bool_or(args, "resizable", true),
        .decorated = bool_or(args, "decorations", true),
        .always_on_top = bool_or(args, "alwaysOnTop", false),
        .visible = bool_or(args, "visible", true),
    };
    // Naming either coordinate makes both required: {"x": 10} alone fails on y.
    if (args.contains("x") || args.contains("y")) {
        auto x = int_arg(args, "x");
        auto y = int_arg(args, "y");
        if (!x) return std::unexpected(x.error());
        if (!y) return std::unexpected(y.error());
        spec.position = Point{*x, *y};
    }
    // The caller's label goes along with the spec.
    auto created = windows.create(spec, caller);
    if (!created) return std::unexpected(created.error());
    return json{{"label", *label}};
}

ShellResult window_operation(ShellWindow& w, std::string_view op, const json& args, WindowSet& windows) {
    // Each command answers JSON null on success; the comma operator runs the action and then
    // yields that value.
    auto done = [] { return ShellResult(json(nullptr)); };
    if (op == "hide") return w.hide(), done();
    if (op == "show") return w.show(), done();
    if (op == "set_focus") return w.focus(), done();
    if (op == "minimize") return w.minimize(), done();
    if (op == "unminimize") return w.unminimize(), done();
    if (op == "close") return w.close(), done();
    if (op == "start_dragging") return w.start_dragging(), done();
    if (op == "set_always_on_top") {
        auto on = bool_arg(args, "value");
        if (!on) return std::unexpected(on.error());
        return w.set_always_on_top(*on), done();
    }
    if (op == "set_position") {
        // Logical pixels, as the pages compute them.
        auto x = int_arg(args, "x");
        auto y = int_arg(args, "y");
        if (!x) return std::unexpected(x.error());
        if (!y) return std::unexpected(y.error());
        // Coordinates arrive as whole numbers within ±1e6 through int_arg.
        return w.move_logical({*x, *y}), done();
    }
    if (op == "outer_position") return point_json(w.outer_position());
    if (op == "inner_position") return point_json(w.inner_position());
    if (op == "outer_size") return point_json(w.outer_size(), "width", "height");
    if (op == "inner_size") return point_json(w.inner_size(), "width", "height");
    if (op == "is_visible") return json(w.is_visible());
    if (op == "is_focused") return json(w.is_focused());
    if (op == "is_minimized") return json(w.is_minimized());
    if (op == "is_always_on_top") return json(w.is_always_on_top());
    if (op == "scale_factor") return json(w.scale());
    if (op == "title") return json(w.title());
    // The monitor is the one holding the centre of the outer frame: position (100, 50) and size
    // (800, 600) look at (500, 350); a centre off every monitor gives null.
    if (op == "current_monitor") {
        const auto p = w.outer_position();
        const auto s = w.outer_size();
        return optional_monitor(monitor_at_point(p.x + s.x / 2.0, p.y + s.y / 2.0));
    }
    // Lists every window's label, not only the caller's.
    if (op == "get_all_windows") return json(windows.labels());
    // Any operation not matched above ends here.
    return std::unexpected(fmt::format(kNotSupported, "window", op));
}

}  // namespace

ShellOperations::ShellOperations(WindowSet& windows, Grant grant) : windows_(windows), grant_(std::move(grant)) {}

ShellResult ShellOperations::run(const std::string& caller, std::string_view family, std::string_view operation,
                                 const json& args) {
    // An empty grant denies every request; the grant sees caller, family and operation before any
    // argument is read.
    if (!grant_ || !grant_(caller, family, operation))
        return std::unexpected(fmt::format(kNotAllowed, family, operation));
    // A missing or non-object args value is read as {}, so each lookup simply finds nothing; the
    // static is built once and shared.
    static const json kNoArgs = json::object();
    const json& a = args.is_object() ? args : kNoArgs;

    if (family == "webview" && operation == "create_webview_window") return create_webview_window(windows_, caller, a);
    // Within webview only create_webview_window exists; every family other than window is
    // unsupported.
    if (family != "window") return std::unexpected(fmt::format(kNotSupported, family, operation));

    // Questions about the screen, not about a window.
    if (operation == "monitor_from_point") {
        auto x = number_arg(a, "x");
        auto y = number_arg(a, "y");
        if (!x) return std::unexpected(x.error());
        if (!y) return std::unexpected(y.error());
        return optional_monitor(monitor_at_point(*x, *y));
    }
    if (operation == "primary_monitor") return optional_monitor(primary_monitor());
    if (operation == "available_monitors") {
        json list = json::array();
        for (auto& m : all_monitors()) list.push_back(monitor_json(m));
        return list;
    }

    // Without a label argument the caller acts on its own window.
    std::string target = caller;
    if (auto it = a.find("label"); it != a.end()) {
        if (!it->is_string()) return std::unexpected("Argument label must be a text");
        target = it->get<std::string>();
    }
    ShellWindow* w = windows_.find(target);
    if (!w) return std::unexpected(fmt::format(kNoSuchWindow, target));
    // Another window is reachable only when its opener is the caller; otherwise the error names
    // the caller.
    if (target != caller && w->opener() != caller) return std::unexpected(fmt::format(kForeignWindow, caller));
    return window_operation(*w, operation, a, windows_);
}

void ShellOperations::call(std::string caller, std::string family, std::string operation, json args,
                           ShellReply reply) {
    struct Job {
        ShellOperations* self;
        std::string caller;
        std::string family;
        std::string operation;
        json args;
        ShellReply reply;
    };
    // The job is heap-allocated because it outlives this call; the destroy notify deletes it once
    // the idle source is removed.
    auto* job = new Job{this, std::move(caller), std::move(family), std::move(operation), std::move(args),
                        std::move(reply)};
    // Always queued for the thread that runs the default main context:
    // g_main_context_invoke would run the job right here, on the server's
    // thread, whenever that context happens not to be held at this moment.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            j->reply(j->self->run(j->caller, j->family, j->operation, j->args));
            // Removing the source after one run makes the job execute exactly once, and the
            // removal triggers the delete below.
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
}

// Adapts a server call: the caller's label becomes the caller string, and a successful result is
// converted to ordered_json before the reply.
void ShellOperations::call(server::ShellCall c) {
    call(std::move(c.caller.label), std::move(c.family), std::move(c.operation), std::move(c.args),
         [reply = std::move(c.reply)](ShellResult result) {
             if (result) reply.ok(nlohmann::ordered_json(*result));
             else reply.error(std::move(result.error()));
         });
}

}  // namespace ledgerlark::platform::shell
