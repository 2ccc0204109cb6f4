#pragma once
// The per-launch secret that every non-page request must carry.
#include <expected>
#include <string>
#include <string_view>

namespace ledgerlark::platform::server {

inline constexpr std::size_t kTokenBytes = 32;  // 256 bits

// kTokenBytes from the kernel's random source, as lower-case hex (64 characters).
std::expected<std::string, std::string> generate_launch_token();

// Compares two texts in time that depends only on their lengths, so that a
// mismatch position cannot be learnt from the answer time.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace ledgerlark::platform::server
