// The temporary files of cut-short cache writes: those of every process but the
// folder's holder go, nothing else does.
#include "local_usage/cache_leftovers.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace ledgerlark::local_usage {
namespace {

namespace fs = std::filesystem;

TEST(CacheLeftovers, OnlyOtherProcessesTemporariesGo) {
    test::TempDir data;
    const pid_t ended = [] {
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }();
    const pid_t holder = ::getpid();
    const auto tmp = [&](std::string_view reader, long pid) {
        return "lookback_" + std::string(reader) + ".cache.tmp" + std::to_string(pid);
    };
    struct Case {
        std::string name;
        bool removed;
    };
    const Case files[] = {
        {tmp("claude_code", ended), true},      // its writer has ended
        {tmp("codex", ::getppid()), true},      // alive, but not the holder
        {tmp("codex", holder), false},          // the holder's write under way
        {"lookback_codex.cache", false},
        {"lookback_codex.cache.tmp", false},
        {"lookback_codex.cache.tmp12ab", false},
        {"lookback_.cache.tmp" + std::to_string(ended), false},
        {"notes.cache.tmp" + std::to_string(ended), false},
        {"data.db", false},
    };
    for (const auto& f : files) test::write_file(data / f.name, "x");
    fs::create_directory(data / tmp("codex", ended));                         // not a file
    fs::create_symlink(data / "data.db", data / tmp("claude_code", ended + 1));  // not followed, not removed

    EXPECT_EQ(remove_stale_cache_temporaries(data.path(), holder), 2u);
    for (const auto& f : files) EXPECT_EQ(fs::exists(data / f.name), !f.removed) << f.name;
    EXPECT_TRUE(fs::is_directory(data / tmp("codex", ended)));
    EXPECT_TRUE(fs::is_symlink(data / tmp("claude_code", ended + 1)));
    EXPECT_EQ(test::read_file(data / "data.db"), "x");
    EXPECT_EQ(remove_stale_cache_temporaries(data.path() / "missing", holder), 0u);
}

}  // namespace
}  // namespace ledgerlark::local_usage
