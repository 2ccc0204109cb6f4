#include "support/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ledgerlark::test {

void write_file(const std::filesystem::path& path, std::string_view content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::filesystem::path write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
    if (::chmod(path.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make " + path.string() + " executable: " + std::strerror(errno));
    return path;
}

void set_mtime(const std::filesystem::path& path, platform::SystemTime time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = time_t(ns / 1'000'000'000);
    ts[0].tv_nsec = ts[1].tv_nsec = long(ns % 1'000'000'000);
    if (::utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set the time of " + path.string() + ": " + std::strerror(errno));
}

}  // namespace ledgerlark::test
