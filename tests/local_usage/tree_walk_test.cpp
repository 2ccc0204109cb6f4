// A walk with kept folder listings reports what a walk without them does, reads
// again only the folders that changed, and looks at none while nothing changes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "local_usage/record_cache.hpp"
#include "local_usage/tree_walk.hpp"
#include "log_home.hpp"
#include "support/fake_home.hpp"

namespace ledgerlark::local_usage {
namespace {

using test::FakeHome;

// Each reported file with the size its stat gives.
std::set<std::string> walk(const std::filesystem::path& root, FolderListings* listings) {
    std::set<std::string> found;
    std::mutex mutex;
    walk_regular_files(
        root.string(),
        [&](const ListedFile& file) {
            const auto key = file.key();
            const std::string size = key ? std::to_string(key->size) : "no stat";
            std::lock_guard lock(mutex);
            found.insert(file.path + " " + size);
        },
        2, listings);
    return found;
}

TEST(TreeWalk, KeptListingsGiveWhatAFreshWalkGives) {
    namespace fs = std::filesystem;
    FakeHome h;
    h.write("root/p/a.jsonl", "a");
    h.write("root/p/q/b.jsonl", "b");
    h.write("root/r/c.jsonl", "c");
    h.write("elsewhere/x.jsonl", "x");
    h.write("other/x/d.jsonl", "d");
    // The root is a link, as a config folder kept with one's dotfiles may be.
    const auto root = h.path("tree");
    fs::create_directory_symlink(h.path("root"), root);
    const auto trusting = test::trusting_clock();
    FolderListings listings(trusting);
    EXPECT_EQ(walk(root, &listings), walk(root, nullptr));
    listings.drop_unvisited();
    EXPECT_EQ(listings.folders_read(), 4u);

    // folders: how many the tree holds after the change; a walk after one that
    // saw the change looks at none of them (nothing changed since).
    const struct {
        const char* what;
        std::function<void()> change;
        size_t folders_read, folders;
    } cases[] = {
        {"nothing", [] {}, 0, 4},
        {"a file grew", [&] { h.write("root/p/a.jsonl", "aaaa"); }, 0, 4},
        {"a file's time set back", [&] {
             const auto t = fs::last_write_time(h.path("root/r/c.jsonl"));
             fs::last_write_time(h.path("root/r/c.jsonl"), t - std::chrono::hours(24));
         }, 0, 4},
        {"a new file", [&] { h.write("root/p/new.jsonl", "n"); }, 1, 4},
        {"a file removed", [&] { fs::remove(h.path("root/p/q/b.jsonl")); }, 1, 4},
        {"a file renamed", [&] { fs::rename(h.path("root/r/c.jsonl"), h.path("root/r/d.jsonl")); }, 1, 4},
        {"a new folder", [&] { h.write("root/p/n/e.jsonl", "e"); }, 2, 5},
        {"a folder replaced by a link",
         [&] {
             fs::remove_all(h.path("root/r"));
             fs::create_directory_symlink(h.path("elsewhere"), h.path("root/r"));
         },
         1, 4},
        {"a folder removed", [&] { fs::remove_all(h.path("root/p/q")); }, 1, 3},
        {"the root's link pointed at another folder",
         [&] {
             fs::remove(root);
             fs::create_directory_symlink(h.path("other"), root);
         },
         2, 2},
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
        const size_t unlooked = listings.folders_unlooked();
        EXPECT_EQ(walk(root, &listings), walk(root, nullptr));
        listings.drop_unvisited();
        EXPECT_EQ(listings.folders_read() - before, c.folders_read);  // then taken from the listing
        EXPECT_EQ(listings.folders_unlooked() - unlooked, c.folders);
    }

    // A restart: the listings come back from the cache file, and no folder is
    // read until one changes.
    const auto file = h.path("listings.cache");
    ASSERT_TRUE(RecordCache().save(file, 0, listings));
    FolderListings restarted(trusting);
    ASSERT_TRUE(RecordCache().load(file, 0, restarted));
    EXPECT_EQ(walk(root, &restarted), walk(root, nullptr));
    EXPECT_EQ(restarted.folders_read(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    h.write("other/x/late.jsonl", "l");
    EXPECT_EQ(walk(root, &restarted), walk(root, nullptr));
    EXPECT_EQ(restarted.folders_read(), 1u);

    // A listing that would lead a walk out of its tree is refused as damaged.
    FolderListings crafted;
    FolderListings::Listing up;
    up.folders = std::string("..\0", 3);
    crafted.restore({{root.string(), up}});
    ASSERT_TRUE(RecordCache().save(file, 0, crafted));
    EXPECT_FALSE(RecordCache().load(file, 0, restarted));
}

TEST(TreeWalk, AFolderChangedWithinTheTimeStampsGrainIsReadAgain) {
    FakeHome h;
    h.write("root/a.jsonl", "a");
    struct stat st;
    ASSERT_EQ(::stat(h.path("root").c_str(), &st), 0);
    const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    int64_t now = changed + FolderListings::kTrustAfterNs - 1;
    FolderListings listings([&] { return now; });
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
