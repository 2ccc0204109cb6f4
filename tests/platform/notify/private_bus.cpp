#include "private_bus.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace ledgerlark::test {
namespace {

constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";
constexpr auto kPatience = std::chrono::seconds(15);

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>@LISTEN@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

pid_t g_daemon = -1;
std::optional<test::TempDir> g_tmp;  // the bus's socket and config
std::filesystem::path g_dir;
GDBusConnection* g_connection = nullptr;

// Starts a program from an argument vector; its standard output (the mock's call
// log, which the tests read over D-Bus instead) goes to /dev/null.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void end(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

bool PrivateBus::start() {
    g_tmp.emplace();
    g_dir = g_tmp->path();
    const auto config = g_dir / "bus.conf";
    const std::string address = "unix:path=" + (g_dir / "socket").string();
    std::string text = kBusConfig;
    text.replace(text.find("@LISTEN@"), 8, address);
    std::ofstream(config) << text;
    g_daemon = spawn({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config.string()});
    if (g_daemon < 0) return false;
    const bool up = eventually([&] {
        int status = 0;
        return waitpid(g_daemon, &status, WNOHANG) != 0 || std::filesystem::exists(g_dir / "socket");
    }, kPatience);
    if (!up || !std::filesystem::exists(g_dir / "socket")) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GError* error = nullptr;
    g_connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_connection) {
        std::fprintf(stderr, "session bus: %s\n", error ? error->message : "?");
        if (error) g_error_free(error);
        return false;
    }
    // The bus goes away before the process ends; that must not kill the process.
    g_dbus_connection_set_exit_on_close(g_connection, FALSE);
    return true;
}

void PrivateBus::stop() {
    if (g_connection) g_object_unref(g_connection);
    g_connection = nullptr;
    end(g_daemon);
    g_daemon = -1;
    g_tmp.reset();
    g_dir.clear();
}

GDBusConnection* PrivateBus::connection() { return g_connection; }

bool PrivateBus::name_has_owner(const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(g_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

MockNotificationServer::MockNotificationServer(const std::string& capabilities) {
    std::vector<std::string> command = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"};
    if (!capabilities.empty()) {
        command.push_back("--parameters");
        command.push_back(R"({"capabilities": ")" + capabilities + R"("})");
    }
    pid_ = spawn(command);
    running_ = pid_ > 0 && eventually([] { return PrivateBus::name_has_owner(kNotifyName); }, kPatience);
}

MockNotificationServer::~MockNotificationServer() {
    end(pid_);
    eventually([] { return !PrivateBus::name_has_owner(kNotifyName); }, kPatience);
}

std::vector<NotifyCall> MockNotificationServer::notify_calls() const {
    std::vector<NotifyCall> calls;
    GVariant* reply = g_dbus_connection_call_sync(PrivateBus::connection(), kNotifyName, kNotifyPath,
                                                  "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                                                  G_VARIANT_TYPE("(a(tsav))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                  nullptr);
    if (!reply) return calls;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(tsav))", &iter);
    guint64 stamp = 0;
    const gchar* method = nullptr;
    GVariantIter* args = nullptr;
    while (g_variant_iter_loop(iter, "(t&sav)", &stamp, &method, &args)) {
        if (std::string(method) != "Notify") continue;
        std::vector<std::string> texts;
        GVariant* arg = nullptr;
        while ((arg = g_variant_iter_next_value(args))) {
            GVariant* inner = g_variant_get_variant(arg);
            texts.push_back(g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr)
                                                                               : "");
            g_variant_unref(inner);
            g_variant_unref(arg);
        }
        if (texts.size() >= 5) calls.push_back(NotifyCall{texts[0], texts[3], texts[4]});
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return calls;
}

}  // namespace ledgerlark::test
