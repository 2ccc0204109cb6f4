#pragma once
// The page set compiled into the program: each file of the built pages stored
// Brotli-compressed, with its raw size and media type, and the CSP hash form of
// the page script. The table itself is generated at build time (page_table.cpp).
#include <cstddef>
#include <span>
#include <string_view>

namespace ledgerlark::config {

struct AssetFile {
    std::string_view path;          // request path, e.g. "/index.html"
    std::string_view content_type;  // e.g. "text/html; charset=utf-8"
    std::size_t raw_size;           // bytes after decompression
    std::string_view brotli;        // the file, Brotli-compressed (RFC 7932)
};

struct AssetTable {
    std::span<const AssetFile> files;          // sorted by path
    std::span<const std::string_view> script_hashes;  // "'sha256-<44 Base64 characters>'"

    // The file stored under exactly this path, or nullptr.
    const AssetFile* find(std::string_view path) const;
};

// The generated table.
const AssetTable& asset_table();

}  // namespace ledgerlark::config
