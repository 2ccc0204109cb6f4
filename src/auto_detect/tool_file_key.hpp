#pragma once
// A provider's key kept in a coding tool's own files (Claude Code's and Cursor's
// logins, Codex's auth.json, OpenCode's files and database), which the tool
// rewrites while the program runs: it renews its login there. The key is read
// from those files again whenever one of them changed since the last read; an
// unchanged set of files costs one stat each.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/env.hpp"

namespace ledgerlark::auto_detect {

// What a stat tells of one file: a file replaced, rewritten or touched differs.
struct FileStamp {
    std::filesystem::path path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

class ToolFileKey {
public:
    // The tool's files of the provider's search (its steps with files), read
    // under `env` and `home`; the first read happens at the first current().
    ToolFileKey(std::string_view provider_id, std::shared_ptr<const platform::Environment> env,
                std::optional<std::filesystem::path> home);

    // The key as the files hold it now (the search's tool steps in their order,
    // the first find wins), or nothing when they hold none. Any thread.
    std::optional<std::string> current() const;

private:
    std::vector<FileStamp> stamps() const;

    std::string provider_id_;
    std::shared_ptr<const platform::Environment> env_;
    std::optional<std::filesystem::path> home_;
    mutable std::mutex mutex_;
    mutable std::optional<std::vector<FileStamp>> read_at_;  // the files as they were at the last read
    mutable std::optional<std::string> key_;
};

// A source that hands out current() of one shared ToolFileKey.
std::function<std::optional<std::string>()> tool_file_source(std::string_view provider_id,
                                                             std::shared_ptr<const platform::Environment> env,
                                                             std::optional<std::filesystem::path> home);

}  // namespace ledgerlark::auto_detect
