// Desktop shell figures, run on a display of its own:
//   tests/support/desktop/desktop-rig.sh 1600x1000 1 <build>/bench/shell/bench_shell_popup
// - from the watcher's Activate to the popup mapped on screen, median and worst
//   of 50 toggles (the popup created and its page loaded);
// - the resident memory of the whole process tree (this program and WebKit's
//   processes), RSS and PSS, with the popup loaded and with all three windows;
// - from start to the icon registered and the popup page loaded;
// - with --program <ledgerlark>: the same for the program itself (five starts),
//   and its memory with the popup loaded.
// The pages are the compiled-in page set, served by a local page server.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/page_set.hpp"
#include "config/capability.hpp"
#include "config/window_icon.hpp"
#include "platform/shell/operations.hpp"
#include "platform/shell/popup.hpp"
#include "platform/shell/status_item.hpp"
#include "platform/shell/window_set.hpp"
#include "support/desktop/desktop_fixture.hpp"

namespace {

using namespace ledgerlark;
using namespace ledgerlark::platform::shell;
using Clock = std::chrono::steady_clock;
namespace desk = ledgerlark::test::desktop;

constexpr int kToggles = 50;

std::vector<int> process_tree(int root) {
    std::vector<int> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        DIR* proc = opendir("/proc");
        while (dirent* e = readdir(proc)) {
            const int pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            std::ifstream stat(fmt::format("/proc/{}/stat", pid));
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state;
            int ppid = 0;
            rest >> state >> ppid;
            if (ppid == all[i]) all.push_back(pid);
        }
        closedir(proc);
    }
    return all;
}

long field_kb(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(key)) return std::atol(line.c_str() + key.size());
    return 0;
}

void print_memory(const char* what, int root = getpid()) {
    long rss = 0, pss = 0;
    std::vector<std::string> names;
    for (int pid : process_tree(root)) {
        std::ifstream comm(fmt::format("/proc/{}/comm", pid));
        std::string name;
        std::getline(comm, name);
        // The fake watcher is the test rig's, not the program's.
        if (name.starts_with("python")) continue;
        names.push_back(fmt::format("{} {:.0f}", name, field_kb(fmt::format("/proc/{}/status", pid), "VmRSS:") / 1024.0));
        rss += field_kb(fmt::format("/proc/{}/status", pid), "VmRSS:");
        pss += field_kb(fmt::format("/proc/{}/smaps_rollup", pid), "Pss:");
    }
    fmt::print("memory, {}: RSS {:.0f} MB, PSS {:.0f} MB over {} processes (MB RSS each: {})\n", what, rss / 1024.0, pss / 1024.0,
               names.size(), fmt::join(names, ", "));
}

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The program itself, started `runs` times with a fresh HOME each: from the
// start to its icon registered with the watcher and its popup page loaded (the
// DEBUG line of the window set), then its memory with the popup loaded.
int time_program_start(const char* program, int runs) {
    if (!desk::init_gtk()) return 1;
    desk::FakeWatcher watcher;
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        char home_template[] = "/tmp/ll-bench-home-XXXXXX";
        const std::string home = mkdtemp(home_template);
        const std::string log = home + "/program.log";
        const std::string runtime_dir = home + "/run";
        mkdir(runtime_dir.c_str(), 0700);
        const std::string command = fmt::format(
            "HOME={0} XDG_DATA_HOME={0}/.local/share XDG_CONFIG_HOME={0}/.config XDG_RUNTIME_DIR={1} NO_COLOR=1 "
            "exec {2} >{3} 2>&1",
            home, runtime_dir, program, log);
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const auto started = Clock::now();
        const std::string loaded = std::string(kPageLoaded) + "popup";
        const bool ready = desk::spin_until(
            [&] { return watcher.registered_count() > static_cast<std::size_t>(run) && read_all(log).find(loaded) != std::string::npos; },
            std::chrono::seconds(30));
        const auto at = Clock::now();
        if (!ready) {
            std::fprintf(stderr, "the program did not get ready:\n%s\n", read_all(log).c_str());
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return 1;
        }
        times.push_back(std::chrono::duration<double, std::milli>(at - started).count());
        if (run == runs - 1) {
            desk::spin_for(std::chrono::milliseconds(1500));
            print_memory("the program with its popup loaded", pid);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(home);
        // The next start registers again: a watcher forgets nothing on its own.
    }
    std::sort(times.begin(), times.end());
    fmt::print("program start to icon registered and popup page loaded, {} starts: median {:.0f} ms, worst {:.0f} ms\n",
               runs, times[times.size() / 2], times.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--program") return time_program_start(argv[2], 5);
    // The watcher stands for the desktop's icon host, which runs before us.
    desk::FakeWatcher watcher;
    const auto start = Clock::now();
    if (!desk::init_gtk()) {
        std::fprintf(stderr, "no display: run under tests/support/desktop/desktop-rig.sh\n");
        return 1;
    }
    ShellOperations* operations_ptr = nullptr;
    desk::PageServer pages(config::compiled_page_set(), [&operations_ptr](platform::server::ShellCall call) {
        operations_ptr->call(std::move(call));
        return true;
    });
    ViewConfig views{.origin = pages.origin(), .open_externally = {}, .download_folder = {}};
    pages.give_tokens(views);
    WindowSet windows(std::move(views));
    windows.set_listener(&on_popup_window_event);
    ShellOperations operations(windows, &config::is_granted);
    operations_ptr = &operations;

    const auto gtk_ready = Clock::now();
    create_popup_window(windows);
    bool registered = false;
    const std::vector<std::uint8_t> icon(config::kDefaultWindowIcon.rgba.begin(), config::kDefaultWindowIcon.rgba.end());
    auto item = StatusItem::create(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                   {"com.ledgerlark.app", "Ledgerlark — click to open", 32, 32, icon},
                                   {.on_event = [&](const TrayEvent& e) { on_tray_click(windows, e); },
                                    .on_registered = [&] { registered = true; }});
    if (!item) return 1;
    ShellWindow& popup = *popup_window(windows);
    desk::spin_until([&] { return registered && !webkit_web_view_is_loading(popup.view()); });
    const auto ready = Clock::now();
    desk::spin_until([&] { return registered; });
    const auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    fmt::print("start to icon registered and popup page loaded: {:.0f} ms (GTK and page server {:.0f} ms, "
               "popup and icon {:.0f} ms)\n",
               ms(start, ready), ms(start, gtk_ready), ms(gtk_ready, ready));
    desk::spin_for(std::chrono::milliseconds(1500));  // let the page settle
    print_memory("popup loaded");

    Clock::time_point mapped_at{};
    g_signal_connect(popup.gtk_window(), "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         *static_cast<Clock::time_point*>(data) = Clock::now();
                         return FALSE;
                     }),
                     &mapped_at);
    std::vector<double> times;
    for (int i = 0; i < kToggles; ++i) {
        mapped_at = {};
        const auto sent = Clock::now();
        watcher.activate(1200, 10);
        desk::spin_until([&] { return mapped_at != Clock::time_point{}; });
        times.push_back(std::chrono::duration<double, std::milli>(mapped_at - sent).count());
        watcher.activate(1200, 10);
        desk::spin_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(popup.gtk_window())); });
    }
    std::sort(times.begin(), times.end());
    fmt::print("Activate to popup mapped, {} toggles: median {:.1f} ms, p90 {:.1f} ms, worst {:.1f} ms\n", kToggles,
               times[times.size() / 2], times[times.size() * 9 / 10], times.back());

    on_tray_click(windows, {TrayEventKind::click, MouseButton::left, ButtonState::up, 1200, 10});
    for (auto [label, route] : {std::pair{"dashboard", "/dashboard"}, std::pair{"settings", "/settings"}}) {
        auto created = windows.create({.label = label, .route = route, .title = label, .width = 1100, .height = 700},
                                      "popup");
        if (!created) return 1;
        desk::wait_loaded(**created);
    }
    desk::spin_for(std::chrono::milliseconds(1500));
    print_memory("popup, dashboard and settings windows");
    return 0;
}
