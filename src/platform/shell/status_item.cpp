/*
 * Exports a menu-bar icon as a StatusNotifierItem object on the session bus and registers it with
 * the watcher service. create checks the RGBA icon, converts it to ARGB32 and exports the object.
 * It then starts owning a per-process bus name and watching the watcher's name. The two
 * asynchronous answers meet in try_register, which registers only once both have come. Activate
 * calls from the host become left-button click events for callbacks.on_event, and a watcher
 * missing at start is reported once through on_no_watcher.
 */
#include "platform/shell/status_item.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/core/log.hpp"

namespace ledgerlark::platform::shell {
namespace {

constexpr std::string_view kLogTarget = "ledgerlark_lib";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

const log::Logger& logger() { return log::get(kLogTarget); }

// An empty a(iiay), used for the tooltip's icon and for the overlay and attention pixmaps, which
// the item never has.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

std::vector<std::uint8_t> rgba_to_argb32(std::span<const std::uint8_t> rgba) {
    // The output length is rounded down to a multiple of four, so the trailing bytes of a partial
    // pixel are dropped.
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // Each pixel's R,G,B,A becomes A,R,G,B; e.g. bytes 10,20,30,255 become 255,10,20,30.
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

struct StatusItem::Impl {
    GDBusConnection* bus = nullptr;
    StatusItemOptions options;
    StatusItemCallbacks callbacks;
    // The icon is converted once in create, and pixmap() builds the IconPixmap value from it on
    // each read.
    std::vector<std::uint8_t> argb;
    std::string bus_name;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    bool name_owned = false;
    bool watcher_present = false;
    // Tells the first watch answer apart from later ones, so on_no_watcher fires only when the
    // watcher is absent at start.
    bool watcher_seen_once = false;  // the first watch answer came
    // True between a successful RegisterStatusNotifierItem reply and the next loss of the name or
    // change of watcher.
    bool registered = false;
    // Cancelled in the destructor, so a pending register call ends with G_IO_ERROR_CANCELLED and
    // its reply callback does not touch the freed Impl.
    GCancellable* cancel = g_cancellable_new();

    GVariant* pixmap() const {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        // A single entry of icon_width x icon_height; create checked that argb holds exactly that
        // many pixels.
        GVariant* entry = g_variant_new("(ii@ay)", options.icon_width, options.icon_height, bytes);
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
    }

    GVariant* property(const char* name) const {
        const std::string_view n(name);
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string(options.id.c_str());
        if (n == "Title") return g_variant_new_string("");
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconPixmap") return pixmap();
        // The tooltip text goes in the third field of (icon name, icon pixmaps, title,
        // description); the other fields are empty.
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), options.tooltip.c_str(), "");
        if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
        if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
            return g_variant_new_string("");
        // Unknown names return nullptr, which on_get_property turns into an UnknownProperty error
        // for the caller.
        return nullptr;
    }

    void try_register() {
        // Called from both the name-acquired and the watcher-appeared callbacks, so whichever
        // answer comes last sends the registration of bus_name.
        if (!name_owned || !watcher_present) return;
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel,
                               &Impl::on_register_reply, this);
    }

    static void on_register_reply(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancellation is silent and other failures are only logged. registered stays false until
        // a later name or watcher callback tries again.
        if (!reply) {
            if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                logger().warn("The menu-bar icon was not registered with {}: {}", kWatcherName, error->message);
            g_error_free(error);
            return;
        }
        g_variant_unref(reply);
        // self is read only on success, because a cancelled reply can arrive after the Impl is
        // gone.
        auto* self = static_cast<Impl*>(data);
        self->registered = true;
        logger().debug("Menu-bar icon registered as {}", self->bus_name);
        if (self->callbacks.on_registered) self->callbacks.on_registered();
    }

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string_view m(method);
        if (m == "Activate") {
            gint32 x = 0, y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            // Replied before the event runs, so the host is not kept waiting by what the handler
            // does with the popup.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (self->callbacks.on_event)
                self->callbacks.on_event(
                    {TrayEventKind::click, MouseButton::left, ButtonState::up, static_cast<double>(x),
                     static_cast<double>(y)});
            return;
        }
        // ContextMenu, SecondaryActivate and Scroll: nothing to do.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError** error, gpointer data) {
        GVariant* value = static_cast<Impl*>(data)->property(name);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        return value;
    }

    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->name_owned = true;
        self->try_register();
    }

    static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->name_owned = false;
        self->registered = false;
        logger().warn("Lost the bus name {}; the menu-bar icon is not shown", name);
    }

    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_seen_once = true;
        self->watcher_present = true;
        self->registered = false;  // a new watcher knows nothing of the item
        self->try_register();
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // True only when the very first watch answer is "vanished", meaning no watcher was on the
        // bus at start. A watcher that leaves later does not call on_no_watcher.
        const bool first_answer = !self->watcher_seen_once;
        self->watcher_seen_once = true;
        self->watcher_present = false;
        self->registered = false;
        if (first_answer) {
            logger().warn("No {} on the session bus: the menu-bar icon cannot be shown; showing the popup",
                          kWatcherName);
            if (self->callbacks.on_no_watcher) self->callbacks.on_no_watcher();
        }
    }

    ~Impl() {
        // Cancelled first, so the pending register reply cannot reach this Impl. The watch and the
        // name are then dropped before the object is unregistered.
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (own_id) g_bus_unown_name(own_id);
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (node) g_dbus_node_info_unref(node);
        if (bus) g_object_unref(bus);
    }
};

std::expected<std::unique_ptr<StatusItem>, std::string> StatusItem::create(GDBusConnection* bus,
                                                                           StatusItemOptions options,
                                                                           StatusItemCallbacks callbacks) {
    // Computed in size_t so that the product of large dimensions does not overflow int; e.g. 22 x
    // 22 needs 1936 bytes.
    const auto pixels = static_cast<std::size_t>(options.icon_width) * static_cast<std::size_t>(options.icon_height);
    if (options.icon_width <= 0 || options.icon_height <= 0 || options.icon_rgba.size() != pixels * 4)
        return std::unexpected(fmt::format("The menu-bar icon needs {}x{} RGBA pixels ({} bytes), got {} bytes",
                                           options.icon_width, options.icon_height, pixels * 4,
                                           options.icon_rgba.size()));
    if (!bus) return std::unexpected("No session bus for the menu-bar icon");

    auto impl = std::make_unique<Impl>();
    impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    // Converted before options is moved from below.
    impl->argb = rgba_to_argb32(options.icon_rgba);
    impl->options = std::move(options);
    impl->callbacks = std::move(callbacks);
    // e.g. pid 4321 gives org.kde.StatusNotifierItem-4321-1.
    impl->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());

    GError* error = nullptr;
    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!impl->node) {
        std::string message = error->message;
        g_error_free(error);
        return std::unexpected(message);
    }
    static const GDBusInterfaceVTable vtable{&Impl::on_method, &Impl::on_get_property, nullptr, {}};
    // The object is exported before the name is requested, so it is already there when the watcher
    // first looks at the name.
    impl->object_id = g_dbus_connection_register_object(bus, kItemPath, impl->node->interfaces[0], &vtable,
                                                        impl.get(), nullptr, &error);
    if (!impl->object_id) {
        std::string message = fmt::format("Cannot export the menu-bar icon: {}", error->message);
        g_error_free(error);
        return std::unexpected(message);
    }
    // Both callbacks get impl.get(). The pointer stays valid after impl moves into StatusItem,
    // because moving a unique_ptr does not move the Impl.
    impl->own_id = g_bus_own_name_on_connection(bus, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                &Impl::on_name_acquired, &Impl::on_name_lost, impl.get(), nullptr);
    impl->watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    &Impl::on_watcher_appeared, &Impl::on_watcher_vanished,
                                                    impl.get(), nullptr);
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(impl)));
}

StatusItem::StatusItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StatusItem::~StatusItem() = default;
const std::string& StatusItem::bus_name() const { return impl_->bus_name; }
bool StatusItem::registered() const { return impl_->registered; }

}  // namespace ledgerlark::platform::shell
