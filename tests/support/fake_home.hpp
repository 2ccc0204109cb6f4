#pragma once
// A throw-away HOME with the coding tools' files in their real shapes: the Codex
// CLI (auth.json, config.toml, session logs), Claude Code (login file, settings,
// project logs), the Cursor editor's state database, OpenCode's key and config
// files, shell start-up files (write them with `write`), and a folder of fake
// programs on PATH. The variables the code under test reads are a MapEnvironment
// with HOME pointing at the folder.
//
// Layout: <temp>/home is HOME; <temp>/bin holds the fake programs; `scratch`
// names anything else beside HOME (what fake programs record, other roots).
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/env.hpp"
#include "support/temp_dir.hpp"

namespace ledgerlark::test {

class FakeHome {
public:
    // `programs`: PATH is the fake programs' folder (and nothing else).
    enum class Path { unset, programs };
    explicit FakeHome(Path path = Path::unset);

    // HOME, and a path inside it.
    const std::filesystem::path& path() const { return home_; }
    std::filesystem::path path(std::string_view rel) const { return home_ / rel; }
    // A path beside HOME inside the same throw-away folder.
    std::filesystem::path scratch(std::string_view rel) const { return root_ / rel; }
    std::filesystem::path bin() const { return root_ / "bin"; }

    platform::MapEnvironment& env() { return *env_; }
    const platform::MapEnvironment& env() const { return *env_; }
    const std::shared_ptr<platform::MapEnvironment>& shared_env() const { return env_; }
    void vars(std::initializer_list<std::pair<std::string, std::string>> list);

    // Writes a file below HOME (creating its folders) with exactly these bytes.
    std::filesystem::path write(std::string_view rel, std::string_view text) const;
    void mkdir(std::string_view rel) const;
    void symlink(std::string_view target, std::string_view rel) const;
    void fifo(std::string_view rel) const;
    // The names of the entries of a folder (for "nothing appeared beside it").
    std::set<std::string> entries(std::string_view rel) const;

    // A fake program in the PATH folder; $REC names the scratch folder and
    // $FAKE_HOME the HOME (the child inherits the real environment).
    void program(std::string_view name, std::string_view body) const;

    // The Codex CLI: its login file as given, signed in with an API key, or with
    // a ChatGPT plan whose login token carries these JSON claims (empty: no
    // id_token); its config.toml; one session log below sessions/.
    void codex_auth(std::string_view text) const;
    void codex_api_key(std::string_view key) const;
    void codex_plan(std::string_view claims) const;
    void codex_config(std::string_view text) const;
    std::filesystem::path codex_session(std::string_view rel, std::string_view content) const;
    void codex_sessions() const;  // one small log and no login
    std::filesystem::path sessions() const { return path(".codex/sessions"); }

    // Claude Code: its login file as given or holding this token, its settings,
    // one log below projects/.
    void claude_credentials(std::string_view text) const;
    void claude_token(std::string_view token) const;
    void claude_settings(std::string_view text) const;
    std::filesystem::path claude_log(std::string_view rel, std::string_view content) const;
    std::filesystem::path projects() const { return path(".claude/projects"); }

    // The Cursor editor's state database holding its session token.
    void cursor_token(std::string_view token) const;

    // OpenCode's key file (data folder) and config file (config folder).
    void opencode_auth(std::string_view text) const;
    void opencode_config(std::string_view text) const;

private:
    TempDir root_;
    std::filesystem::path home_;
    std::shared_ptr<platform::MapEnvironment> env_ = std::make_shared<platform::MapEnvironment>();
};

// The path of the Cursor editor's state database below a HOME.
inline constexpr std::string_view kCursorStateDb = ".config/Cursor/User/globalStorage/state.vscdb";

}  // namespace ledgerlark::test
