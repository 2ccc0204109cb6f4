#pragma once
// One program per data folder: an flock on the data folder itself, taken before
// the database is opened and held for the program's life, so it follows the
// folder that holds data.db (however its path is spelled, whatever runtime
// folder each program has, whatever becomes of the files in it). The kernel
// lets go of it when the holder ends, however it ends.
//
// <data folder>/instance.lock names the holder, one `key=value` line each:
// `pid=<id>` from the start on and `url=<address>` once the server listens, so
// that a second start can say which program it met. No token goes there. The
// holder also flocks that file, as earlier versions did (they lock only the
// file), so that an earlier and a later version never run on one folder. The
// file stays and is reused by the next start.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process/unique_fd.hpp"

namespace ledgerlark::platform::server {

inline constexpr const char* kInstanceLockFileName = "instance.lock";

// What a held lock file says of its holder; either part is missing while the
// holder is still starting.
struct LockHolder {
    std::optional<long> pid;
    std::string url;
};

struct LockRefusal {
    std::optional<LockHolder> holder;  // set when another program holds the lock
    std::string message;               // the whole text for standard error
};

class InstanceLock {
public:
    // Creates the data folder (0700) when it is missing and takes its lock
    // without waiting, recording `pid`. When another program holds it, the
    // refusal names that program (as far as its file still says) and nothing is
    // written or created.
    static std::expected<InstanceLock, LockRefusal> acquire(const std::filesystem::path& data_dir, pid_t pid);

    // Adds the address the program serves on.
    std::expected<void, std::string> record_address(std::string_view url);

private:
    InstanceLock(process::UniqueFd folder, process::UniqueFd fd, std::filesystem::path file, pid_t pid)
        : folder_(std::move(folder)), fd_(std::move(fd)), file_(std::move(file)), pid_(pid) {}

    process::UniqueFd folder_;
    process::UniqueFd fd_;
    std::filesystem::path file_;
    pid_t pid_;
};

// The holder named by a lock file's text; lines not ended by a newline (a write
// still under way) and an address that is not a loopback http one are left out.
LockHolder parse_lock_holder(std::string_view text);

}  // namespace ledgerlark::platform::server
