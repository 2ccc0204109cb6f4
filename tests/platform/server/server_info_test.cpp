#include "platform/server/server_info.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace ledgerlark::platform::server {
namespace {

namespace fs = std::filesystem;

class ServerInfoTest : public ::testing::Test {
protected:

    static mode_t mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempDir dir;
    const fs::path& root = dir.path();
};

TEST_F(ServerInfoTest, DirectoryComesFromRuntimeDirElseDataDir) {
    MapEnvironment runtime{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}};
    EXPECT_EQ(server_info_dir(runtime), fs::path("/run/user/1000/com.ledgerlark.app"));
    MapEnvironment no_runtime{{"HOME", "/home/u"}};
    EXPECT_EQ(server_info_dir(no_runtime), fs::path("/home/u/.local/share/com.ledgerlark.app"));
    MapEnvironment relative{{"XDG_RUNTIME_DIR", "run"}, {"XDG_DATA_HOME", "/data"}};
    EXPECT_EQ(server_info_dir(relative), fs::path("/data/com.ledgerlark.app"));
    EXPECT_FALSE(server_info_dir(MapEnvironment{}).has_value());
}

TEST_F(ServerInfoTest, WritesPrivateFileAndRemovesIt) {
    const fs::path dir = root / "run" / "com.ledgerlark.app";
    auto file = write_server_info(dir, "http://127.0.0.1:40123", "ab12");
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(*file, dir / "server.json");
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(*file), 0600u);
    EXPECT_EQ(read(*file), "{\"url\":\"http://127.0.0.1:40123\",\"token\":\"ab12\"}\n");

    // A second start replaces it, leaving no temporary file behind (beside it only
    // the file the writers take turns on).
    ASSERT_TRUE(write_server_info(dir, "http://127.0.0.1:40124", "cd34"));
    EXPECT_EQ(nlohmann::json::parse(read(*file))["token"], "cd34");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_regular_file(dir / "server.json.lock"));

    // Only the program that wrote the file in place takes it away.
    ASSERT_TRUE(remove_server_info(*file, "ab12"));
    EXPECT_EQ(nlohmann::json::parse(read(*file))["token"], "cd34");
    EXPECT_TRUE(fs::is_regular_file(dir / "server.json.lock")) << "still the other program's to remove";
    ASSERT_TRUE(remove_server_info(*file, "cd34"));
    EXPECT_FALSE(fs::exists(*file));
    EXPECT_FALSE(fs::exists(dir / "server.json.lock")) << "the lock file goes with server.json";
    EXPECT_TRUE(remove_server_info(*file, "cd34")) << "already gone is fine";
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(remove_server_info(root / "never-made" / "server.json", "cd34"));
}

TEST_F(ServerInfoTest, WideDirectoryIsNarrowedAndLinkIsRefused) {
    const fs::path wide = root / "wide";
    fs::create_directory(wide);
    fs::permissions(wide, fs::perms::all);
    ASSERT_TRUE(write_server_info(wide, "http://127.0.0.1:1", "t"));
    EXPECT_EQ(mode_of(wide), 0700u);

    const fs::path elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, root / "link");
    auto refused = write_server_info(root / "link", "http://127.0.0.1:1", "t");
    EXPECT_FALSE(refused.has_value());
    EXPECT_FALSE(fs::exists(elsewhere / "server.json"));

    std::ofstream(root / "plain") << "x";
    EXPECT_FALSE(write_server_info(root / "plain", "http://127.0.0.1:1", "t").has_value());
}

}  // namespace
}  // namespace ledgerlark::platform::server
