#pragma once
// The first byte of a fuzz input picks the reader; the rest is what it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ledgerlark::test {

struct FuzzInput {
    unsigned choice = 0;
    std::string_view text;
};

inline FuzzInput split_fuzz_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    return {data[0], std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1)};
}

}  // namespace ledgerlark::test
