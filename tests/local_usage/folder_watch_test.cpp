// A folder watch gives one notice for any number of changes, then none until it
// is set again, so that the kernel's queue stays short between refreshes.
#include <gtest/gtest.h>

#include <fstream>

#include "local_usage/folder_watch.hpp"
#include "support/fake_home.hpp"

namespace ledgerlark::local_usage {
namespace {

TEST(FolderWatch, OneNoticeForManyChangesThenNoneUntilSetAgain) {
    test::FakeHome h;
    const auto log = h.write("p/a.jsonl", "");
    h.write("q/b.jsonl", "");
    h.symlink(h.path("p").string(), "link");
    if (!FolderWatch::trusted_below(h.path().string())) GTEST_SKIP() << "the test folder is on a network file system";

    FolderWatch watch;
    EXPECT_TRUE(watch.take().fired.empty());  // nothing watched yet
    const int p = watch.watch(h.path("p").string(), false);
    const int q = watch.watch(h.path("q").string(), false);
    ASSERT_GE(p, 0);
    ASSERT_GE(q, 0);
    EXPECT_EQ(watch.watch(h.path("p").string(), false), p);  // the same folder, the same watch
    EXPECT_EQ(watch.watches(), 2u);
    EXPECT_EQ(watch.watch(h.path("link").string(), false), -1);  // a link is not followed below a root
    EXPECT_EQ(watch.watch(h.path("link").string(), true), p);
    EXPECT_EQ(watch.watch(h.path("gone").string(), false), -1);

    for (int i = 0; i < 100; ++i) std::ofstream(log, std::ios::app) << "{}\n";
    auto notices = watch.take();
    EXPECT_EQ(notices.fired, std::vector<int>{p});
    EXPECT_FALSE(notices.overflowed);
    EXPECT_EQ(watch.watches(), 1u);  // p's watch ended with its notice

    std::ofstream(log, std::ios::app) << "{}\n";
    EXPECT_TRUE(watch.take().fired.empty());
    const int again = watch.watch(h.path("p").string(), false);
    ASSERT_GE(again, 0);
    h.write("p/new.jsonl", "");
    EXPECT_EQ(watch.take().fired, std::vector<int>{again});

    watch.forget(q);
    EXPECT_EQ(watch.watches(), 0u);
    h.write("q/c.jsonl", "");
    EXPECT_EQ(watch.take().fired, std::vector<int>{q});  // only the notice that its watch ended
}

}  // namespace
}  // namespace ledgerlark::local_usage
