/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp, throwing on
 * failure, and removes it recursively when destroyed.
 */
#include "support/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ledgerlark::test {

TempDir::TempDir() {
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary folder: " + ec.message());
    std::string pattern = (base / "ledgerlark-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder in " + base.string() + ": " + std::strerror(errno));
    // mkdtemp replaced the XXXXXX in pattern, so it now holds the created path.
    path_ = pattern;
}

TempDir::~TempDir() {
    // A moved-from TempDir has an empty path and removes nothing.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace ledgerlark::test
