#pragma once
// The page files the server hands to the web views. Files are kept
// Brotli-compressed (RFC 7932) and decompressed each time one is served.
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace ledgerlark::platform::server {

struct PageFile {
    std::string brotli_bytes;   // the file, compressed
    std::string content_type;   // e.g. "text/html; charset=utf-8"
};

class PageSet {
public:
    virtual ~PageSet() = default;
    // The file stored under exactly this request path, or nullptr.
    virtual const PageFile* find(std::string_view path) const = 0;
    // The page shown for every path the set does not hold (the popup page: the
    // pages' own router picks the view from the address).
    virtual const PageFile* fallback() const = 0;
};

// A page set held in a map; the fallback is the entry stored under fallback_path.
class MapPageSet final : public PageSet {
public:
    MapPageSet(std::map<std::string, PageFile, std::less<>> files, std::string fallback_path)
        : files_(std::move(files)), fallback_path_(std::move(fallback_path)) {}
    const PageFile* find(std::string_view path) const override;
    const PageFile* fallback() const override { return find(fallback_path_); }

private:
    std::map<std::string, PageFile, std::less<>> files_;
    std::string fallback_path_;
};

// Decodes a complete Brotli stream; a truncated or corrupt stream is an error.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed);

}  // namespace ledgerlark::platform::server
