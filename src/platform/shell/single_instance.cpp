/*
 * Allows one program per session bus by holding a well-known name. claim_instance exports the
 * ShowPopup object first and then asks the bus daemon for the name without queueing. The owner
 * keeps an Impl that unregisters the object and releases the name when it is destroyed. A later
 * start gets nullptr from claim_instance and calls ask_running_instance_to_show, whose ShowPopup
 * call reaches on_method in the owner.
 */
#include "platform/shell/single_instance.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

namespace ledgerlark::platform::shell {
namespace {

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.ledgerlark.app.Instance">
    <method name="ShowPopup"/>
  </interface>
</node>)xml";
// The RequestName flag from the D-Bus spec: fail at once instead of waiting in the queue for the
// name.
constexpr guint32 kDoNotQueue = 4;
// RequestName reply codes: now the primary owner, or already the owner. Any other reply means
// another process holds the name.
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;
// ShowPopup waits up to ten seconds for the owner's answer.
constexpr int kAskTimeoutMs = 10000;

// Frees the error it is given; a null error yields "unknown error".
std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

}  // namespace

struct PrimaryInstance::Impl {
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0;
    bool owns_name = false;
    std::function<void()> on_show;

    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer data) {
        // Answered before on_show runs, so the waiting second start is not held up while the popup
        // is shown.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        auto* self = static_cast<Impl*>(data);
        if (self->on_show) self->on_show();
    }

    ~Impl() {
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (node) g_dbus_node_info_unref(node);
        if (owns_name) {
            // Synchronous, with no reply type and errors ignored. The name is released before the
            // connection reference is dropped below.
            GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ReleaseName",
                                                      g_variant_new("(s)", kInstanceName), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        if (bus) g_object_unref(bus);
    }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PrimaryInstance::~PrimaryInstance() = default;

std::expected<std::unique_ptr<PrimaryInstance>, std::string> claim_instance(GDBusConnection* bus,
                                                                            std::function<void()> on_show) {
    if (!bus) return std::unexpected("No session bus");
    auto impl = std::make_unique<PrimaryInstance::Impl>();
    impl->bus = G_DBUS_CONNECTION(g_object_ref(bus));
    impl->on_show = std::move(on_show);
    GError* error = nullptr;
    impl->node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!impl->node) return std::unexpected(take_message(error));
    // The object is there before the name, so a second start that sees the name
    // always finds the method.
    static const GDBusInterfaceVTable vtable{&PrimaryInstance::Impl::on_method, nullptr, nullptr, {}};
    impl->object_id = g_dbus_connection_register_object(bus, kInstancePath, impl->node->interfaces[0], &vtable,
                                                        impl.get(), nullptr, &error);
    if (!impl->object_id) return std::unexpected(take_message(error));

    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kInstanceName, kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error);
    if (!reply) return std::unexpected(fmt::format("Cannot ask for the bus name {}: {}", kInstanceName, take_message(error)));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // Another instance owns the name, so the result is success with nullptr. impl is destroyed
    // here, which unregisters the object; owns_name is still false, so no ReleaseName is sent.
    if (result != kPrimaryOwner && result != kAlreadyOwner) return std::unique_ptr<PrimaryInstance>();
    impl->owns_name = true;
    return std::make_unique<PrimaryInstance>(std::move(impl));
}

std::expected<void, std::string> ask_running_instance_to_show(GDBusConnection* bus) {
    if (!bus) return std::unexpected("No session bus");
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, kInstanceName, kInstancePath, kInstanceInterface, "ShowPopup",
                                                  nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAskTimeoutMs,
                                                  nullptr, &error);
    if (!reply) return std::unexpected(fmt::format("The running instance did not answer: {}", take_message(error)));
    g_variant_unref(reply);
    return {};
}

}  // namespace ledgerlark::platform::shell
