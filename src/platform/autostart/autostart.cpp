#include "platform/autostart/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/core/data_dir.hpp"

namespace ledgerlark::platform::autostart {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kHiddenKey = "Hidden";
// Characters that make an Exec argument need double quotes (Desktop Entry rules).
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped with a backslash inside a quoted Exec argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// One Exec argument: quoted when it holds a reserved character, `%` doubled so
// it is not read as a field code, then every backslash doubled for the string
// escaping of the key's value.
std::string exec_argument(std::string_view arg) {
    bool quote = arg.find_first_of(kReserved) != std::string_view::npos;
    std::string field;
    if (quote) field += '"';
    for (char c : arg) {
        if (c == '%') {
            field += "%%";
            continue;
        }
        if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) field += '\\';
        field += c;
    }
    if (quote) field += '"';
    std::string value;
    for (char c : field) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::expected<void, std::string> write_atomically(const fs::path& file, const std::string& text) {
    std::string tmpl = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return std::unexpected(fmt::format("Cannot create {}: {}", tmpl, errno_text(errno)));
    auto fail = [&](std::string what) -> std::expected<void, std::string> {
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmpl.c_str());
        return std::unexpected(fmt::format("{} {}: {}", what, file.string(), errno_text(err)));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("Cannot write");
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0644) != 0) return fail("Cannot set the mode of");
    if (::fsync(fd) != 0) return fail("Cannot write");
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("Cannot write");
    if (::rename(tmpl.c_str(), file.c_str()) != 0) return fail("Cannot replace");
    return {};
}

}  // namespace

std::expected<fs::path, std::string> autostart_file_path(const Environment& env) {
    fs::path config;
    if (auto xdg = env.get("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
        config = *xdg;
    } else if (auto home = home_dir(env)) {
        config = *home / ".config";
    } else {
        return std::unexpected(std::string("Cannot find the autostart folder: neither XDG_CONFIG_HOME nor HOME is set"));
    }
    return config / "autostart" / std::string(kDesktopFileName);
}

std::expected<fs::path, std::string> current_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(fmt::format("Cannot find the program's path: {}", ec.message()));
    return exe;
}

std::expected<std::string, std::string> desktop_entry_text(const fs::path& executable) {
    const std::string exe = executable.string();
    if (!executable.is_absolute())
        return std::unexpected(fmt::format("The program path {} is not absolute", exe));
    for (unsigned char c : exe)
        if (c < 0x20 || c == 0x7F)
            return std::unexpected(std::string("The program path holds a control character"));
    return fmt::format("{}\nType=Application\nName={}\nExec={}\nTerminal=false\n", kGroup, kEntryName,
                       exec_argument(exe));
}

bool entry_is_hidden(std::string_view text) {
    bool in_group = false;
    while (!text.empty()) {
        auto eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == kGroup;
            continue;
        }
        if (!in_group) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (trim(line.substr(0, eq)) == kHiddenKey) return trim(line.substr(eq + 1)) == "true";
    }
    return false;
}

std::expected<Autostart, std::string> Autostart::for_user(const Environment& env, fs::path executable) {
    auto file = autostart_file_path(env);
    if (!file) return std::unexpected(file.error());
    return Autostart(std::move(*file), std::move(executable));
}

Autostart Autostart::for_process(const Environment& env) {
    auto exe = current_executable();
    if (!exe) return Autostart(exe.error());
    auto facility = for_user(env, std::move(*exe));
    if (!facility) return Autostart(facility.error());
    return std::move(*facility);
}

std::expected<bool, std::string> Autostart::is_enabled() const {
    if (unavailable_) return std::unexpected(*unavailable_);
    std::error_code ec;
    auto st = fs::status(file_, ec);
    if (st.type() == fs::file_type::not_found) return false;
    if (ec) return std::unexpected(fmt::format("Cannot read {}: {}", file_.string(), ec.message()));
    if (st.type() != fs::file_type::regular)
        return std::unexpected(fmt::format("{} is not a regular file", file_.string()));
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("Cannot read {}", file_.string()));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::unexpected(fmt::format("Cannot read {}", file_.string()));
    return !entry_is_hidden(text.str());
}

std::expected<void, std::string> Autostart::enable() const {
    if (unavailable_) return std::unexpected(*unavailable_);
    auto text = desktop_entry_text(executable_);
    if (!text) return std::unexpected(text.error());
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Cannot create {}: {}", file_.parent_path().string(), ec.message()));
    return write_atomically(file_, *text);
}

std::expected<void, std::string> Autostart::disable() const {
    if (unavailable_) return std::unexpected(*unavailable_);
    if (::unlink(file_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(fmt::format("Cannot remove {}: {}", file_.string(), errno_text(errno)));
}

}  // namespace ledgerlark::platform::autostart
