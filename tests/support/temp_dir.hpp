#pragma once
// A new, empty folder below the system's temporary folder, removed with
// everything in it when dropped. Every test, fuzz target and benchmark makes its
// throw-away folders with this one type.
//
// Failure policy for setting up a fixture (here and in the other helpers of this
// library): throw std::runtime_error naming what failed. GoogleTest reports it as
// the failure of the test that was being set up; a benchmark or fuzz program
// stops with the message.
#include <filesystem>
#include <string_view>
#include <utility>

namespace ledgerlark::test {

class TempDir {
public:
    TempDir();
    TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace ledgerlark::test
