#pragma once
// Launch at login through the XDG autostart folder: one desktop entry,
// `com.ledgerlark.app.desktop`, in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart), whose Exec= is the program's absolute path with no
// arguments. Enabled means the file exists and is not marked Hidden=true.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::platform::autostart {

inline constexpr std::string_view kDesktopFileName = "com.ledgerlark.app.desktop";
inline constexpr std::string_view kEntryName = "Ledgerlark";

// The autostart file's path: an absolute XDG_CONFIG_HOME wins (a relative one is
// ignored, as the XDG rules say), else HOME/.config. Fails without either.
std::expected<std::filesystem::path, std::string> autostart_file_path(const Environment& env);

// The running program's absolute path (/proc/self/exe).
std::expected<std::filesystem::path, std::string> current_executable();

// The text of the desktop entry that starts `executable`; fails for a path that
// is not absolute or holds a control character.
std::expected<std::string, std::string> desktop_entry_text(const std::filesystem::path& executable);

// True when `text` marks the entry hidden (Hidden=true in [Desktop Entry]).
bool entry_is_hidden(std::string_view text);

class Autostart {
public:
    Autostart(std::filesystem::path file, std::filesystem::path executable)
        : file_(std::move(file)), executable_(std::move(executable)) {}

    // The facility for this user: the path from `env`, the given executable.
    static std::expected<Autostart, std::string> for_user(const Environment& env, std::filesystem::path executable);
    // The facility for this user and the running program. When the folder or the
    // program's path cannot be found, every operation answers that error.
    static Autostart for_process(const Environment& env);

    // Whether the file exists and is not hidden; an unreadable file is an error.
    std::expected<bool, std::string> is_enabled() const;
    // Writes the entry (replacing any file there, a hidden one included), creating
    // the folder if needed. The file is replaced atomically.
    std::expected<void, std::string> enable() const;
    // Removes the file; no file is no error.
    std::expected<void, std::string> disable() const;

    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& executable() const { return executable_; }

private:
    explicit Autostart(std::string unavailable) : unavailable_(std::move(unavailable)) {}

    std::filesystem::path file_;
    std::filesystem::path executable_;
    std::optional<std::string> unavailable_;
};

}  // namespace ledgerlark::platform::autostart
