// A walk with kept folder listings reports what a walk without them does, and
// reads again only the folders that changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "local_usage/tree_walk.hpp"
#include "support/fake_home.hpp"

namespace ledgerlark::local_usage {
namespace {

using test::FakeHome;

int64_t real_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each reported file with the size its stat gives.
std::set<std::string> walk(const std::filesystem::path& root, FolderListings* listings) {
    std::set<std::string> found;
    std::mutex mutex;
    walk_regular_files(
        root.string(),
        [&](int dirfd, std::string_view name, const std::string& path) {
            struct stat st;
            const std::string size = stat_listed(dirfd, name, path, st) ? std::to_string(st.st_size) : "no stat";
            std::lock_guard lock(mutex);
            found.insert(path + " " + size);
        },
        2, listings);
    return found;
}

TEST(TreeWalk, KeptListingsGiveWhatAFreshWalkGives) {
    FakeHome h;
    const auto root = h.path("root");
    h.write("root/p/a.jsonl", "a");
    h.write("root/p/q/b.jsonl", "b");
    h.write("root/r/c.jsonl", "c");
    h.write("elsewhere/x.jsonl", "x");
    // Every folder counts as old enough to trust.
    FolderListings listings([] { return real_now_ns() + int64_t(3600) * 1'000'000'000; });
    EXPECT_EQ(walk(root, &listings), walk(root, nullptr));
    EXPECT_EQ(listings.folders_read(), 0u);  // the first refresh keeps nothing
    listings.drop_unvisited();
    EXPECT_EQ(walk(root, &listings), walk(root, nullptr));
    EXPECT_EQ(listings.folders_read(), 4u);

    namespace fs = std::filesystem;
    const struct {
        const char* what;
        std::function<void()> change;
        size_t folders_read;
    } cases[] = {
        {"nothing", [] {}, 0},
        {"a file grew", [&] { h.write("root/p/a.jsonl", "aaaa"); }, 0},
        {"a new file", [&] { h.write("root/p/new.jsonl", "n"); }, 1},
        {"a file removed", [&] { fs::remove(h.path("root/p/q/b.jsonl")); }, 1},
        {"a file renamed", [&] { fs::rename(h.path("root/r/c.jsonl"), h.path("root/r/d.jsonl")); }, 1},
        {"a new folder", [&] { h.write("root/p/n/e.jsonl", "e"); }, 2},
        {"a folder replaced by a link",
         [&] {
             fs::remove_all(h.path("root/r"));
             fs::create_directory_symlink(h.path("elsewhere"), h.path("root/r"));
         },
         1},
        {"a folder removed", [&] { fs::remove_all(h.path("root/p/q")); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The folders' time stamps are coarse; the clock above trusts them at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        c.change();
        const size_t before = listings.folders_read();
        EXPECT_EQ(walk(root, &listings), walk(root, nullptr));
        listings.drop_unvisited();
        EXPECT_EQ(listings.folders_read() - before, c.folders_read);
        EXPECT_EQ(walk(root, &listings), walk(root, nullptr));
        listings.drop_unvisited();
        EXPECT_EQ(listings.folders_read() - before, c.folders_read);  // then taken from the listing
    }
}

TEST(TreeWalk, AFolderChangedWithinTheTimeStampsGrainIsReadAgain) {
    FakeHome h;
    h.write("root/a.jsonl", "a");
    struct stat st;
    ASSERT_EQ(::stat(h.path("root").c_str(), &st), 0);
    const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    int64_t now = changed + FolderListings::kTrustAfterNs - 1;
    FolderListings listings([&] { return now; });
    listings.drop_unvisited();
    walk(h.path("root"), &listings);
    walk(h.path("root"), &listings);
    EXPECT_EQ(listings.folders_read(), 2u);  // read too soon after its change to be trusted
    now = changed + FolderListings::kTrustAfterNs + 1;
    walk(h.path("root"), &listings);
    walk(h.path("root"), &listings);
    EXPECT_EQ(listings.folders_read(), 3u);
}

}  // namespace
}  // namespace ledgerlark::local_usage
