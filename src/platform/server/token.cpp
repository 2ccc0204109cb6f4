/*
 * Fills kTokenBytes random bytes from the kernel and spells them as lower-case hex, and compares a
 * presented token without stopping at the first differing character.
 */
#include "platform/server/token.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ledgerlark::platform::server {

std::expected<std::string, std::string> generate_launch_token() {
    std::array<unsigned char, kTokenBytes> bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR when a signal arrives; the
    // loop adds each partial read until the array is full.
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("cannot read random bytes: {}", std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // High nibble first: the byte 0xA7 becomes "a" then "7", so 32 bytes give 64 characters.
    for (unsigned char b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // volatile keeps the compiler from turning the OR-accumulation into a loop that stops at the
    // first difference.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace ledgerlark::platform::server
