#pragma once
// A throw-away home folder for tests of the readers of other programs' files.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::testing {

class FakeHome {
public:
    FakeHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ll-home-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        env_.set("HOME", root_.string());
    }
    FakeHome(const FakeHome&) = delete;
    FakeHome& operator=(const FakeHome&) = delete;
    ~FakeHome() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view rel) const { return root_ / rel; }
    platform::MapEnvironment& env() { return env_; }

    // Writes a file (creating its folders) with exactly these bytes.
    void write(std::string_view rel, std::string_view text) const {
        auto p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    void mkdir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }
    void symlink(std::string_view target, std::string_view rel) const {
        std::filesystem::create_directories(path(rel).parent_path());
        std::filesystem::create_directory_symlink(target, path(rel));
    }
    void fifo(std::string_view rel) const {
        std::filesystem::create_directories(path(rel).parent_path());
        if (::mkfifo(path(rel).c_str(), 0600) != 0) std::abort();
    }

    // The names of the entries of a folder (for "nothing appeared beside it").
    std::set<std::string> entries(std::string_view rel) const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path(rel))) names.insert(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path root_;
    platform::MapEnvironment env_;
};

}  // namespace ledgerlark::testing
