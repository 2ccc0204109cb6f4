// The compiled-in page table against the built page folder it was made from.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "config/asset_table.hpp"
#include "config/page_set.hpp"
#include "platform/server/page_set.hpp"

namespace ledgerlark::config {
namespace {

namespace fs = std::filesystem;
// LL_BINARY_DIR is set by the build; the built page folder sits under it.
const fs::path kDist = fs::path(LL_BINARY_DIR) / "src/config/dist";

// Read in binary, so the bytes compare exactly with the decoded table entry.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// On failure a test failure is recorded and empty text returned, so the comparisons that follow
// fail instead of throwing.
std::string decoded(const AssetFile& f) {
    auto bytes = platform::server::brotli_decompress(f.brotli);
    EXPECT_TRUE(bytes.has_value()) << f.path << ": " << bytes.error();
    return bytes.value_or("");
}

// Returns the first table entry with both the prefix and the suffix, for files whose middle part
// the test does not fix.
const AssetFile* entry_like(std::string_view prefix, std::string_view suffix) {
    for (const auto& f : asset_table().files)
        if (f.path.starts_with(prefix) && f.path.ends_with(suffix)) return &f;
    return nullptr;
}

TEST(PageTable, EveryBuiltFileDecodesByteForByte) {
    ASSERT_TRUE(fs::is_directory(kDist)) << kDist;
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(kDist)) {
        if (!e.is_regular_file()) continue;
        // The table key is "/" plus the path relative to the folder with forward slashes, for
        // example assets/x.js becomes "/assets/x.js".
        const std::string path = "/" + fs::relative(e.path(), kDist).generic_string();
        on_disk.insert(path);
        const AssetFile* f = asset_table().find(path);
        ASSERT_NE(f, nullptr) << path;
        const std::string raw = read_file(e.path());
        EXPECT_EQ(f->raw_size, raw.size()) << path;
        EXPECT_EQ(decoded(*f), raw) << path;
        EXPECT_FALSE(f->content_type.empty()) << path;
    }
    std::set<std::string> in_table;
    for (const auto& f : asset_table().files) in_table.insert(std::string(f.path));
    // The table holds exactly the files on disk, no more.
    EXPECT_EQ(in_table, on_disk);
    EXPECT_TRUE(on_disk.contains("/index.html"));
}

TEST(PageTable, MediaTypesAndTheLogos) {
    EXPECT_EQ(asset_table().find("/index.html")->content_type, "text/html; charset=utf-8");
    const AssetFile* script = entry_like("/assets/index-", ".js");
    const AssetFile* style = entry_like("/assets/index-", ".css");
    ASSERT_TRUE(script && style);
    EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
    EXPECT_EQ(style->content_type, "text/css; charset=utf-8");
    // The document loads both.
    const std::string index = decoded(*asset_table().find("/index.html"));
    // The document names both the script's path and the style's path.
    EXPECT_NE(index.find(std::string(script->path)), std::string::npos);
    EXPECT_NE(index.find(std::string(style->path)), std::string::npos);

    const AssetFile* kimi = entry_like("/assets/kimi-", ".webp");
    ASSERT_NE(kimi, nullptr);
    EXPECT_EQ(kimi->content_type, "image/webp");
    const std::string webp = decoded(*kimi);
    // At least 30 bytes, enough to read the header through byte 29.
    ASSERT_GE(webp.size(), 30u);
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 4), "WEBP");
    // An extended file with alpha, 216 × 216 (sizes are stored minus one, 24 bits little-endian).
    EXPECT_EQ(webp.substr(12, 4), "VP8X");
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(webp[i]); };
    // Byte 20 is the VP8X flags byte, the first after its four-byte tag and four-byte size; bit
    // 0x10 marks alpha.
    EXPECT_TRUE(byte(20) & 0x10) << "no alpha flag";
    // 215 stored means a width of 216; the next three bytes give the height the same way.
    EXPECT_EQ(byte(24) | byte(25) << 8 | byte(26) << 16, 215);
    EXPECT_EQ(byte(27) | byte(28) << 8 | byte(29) << 16, 215);

    const AssetFile* zhipu = entry_like("/assets/zhipu-", ".svg");
    ASSERT_NE(zhipu, nullptr);
    EXPECT_EQ(zhipu->content_type, "image/svg+xml");
    EXPECT_NE(decoded(*zhipu).find("<svg"), std::string::npos);
}

TEST(PageTable, ScriptHashIsTheScriptsSha256) {
    ASSERT_EQ(asset_table().script_hashes.size(), 1u);
    const std::string_view hash = asset_table().script_hashes[0];
    // 53 characters: the 8 of "'sha256-", 44 of base64 for 32 bytes, and the closing quote.
    EXPECT_EQ(hash.size(), 53u);

    const std::string script = decoded(*entry_like("/assets/index-", ".js"));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
    // EVP_EncodeBlock writes 44 characters for 32 bytes plus a terminating NUL, 45 in all.
    unsigned char b64[45];
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_EQ(hash, "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
}

TEST(PageTable, PathsTheTableDoesNotHoldGetNoFile) {
    // Lookup is exact and case-sensitive, with no trailing-slash, leading-slash or ".." handling.
    for (const char* path : {"", "/", "/popup", "/index.htm", "/INDEX.HTML", "index.html", "/index.html/",
                             "/assets/missing.js", "/assets/", "/assets/../index.html"})
        EXPECT_EQ(asset_table().find(path), nullptr) << path;

}

TEST(PageTable, ServedPagesFollowTheRoutes) {
    const auto& pages = compiled_page_set();
    // The served set works from the compiled-in table.
    const platform::server::PageFile* document = pages.find("/index.html");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->content_type, "text/html; charset=utf-8");
    // Routes and unknown paths get the document; the router picks the view.
    for (const char* path : {"/", "/popup", "/dashboard", "/settings", "/nowhere", "/favicon.ico", "/assets"})
        EXPECT_EQ(pages.find(path), document) << path;
    // A file under /assets/ is served only when the table holds it.
    EXPECT_EQ(pages.find("/assets/missing.js"), nullptr);
    EXPECT_EQ(pages.find("/assets/"), nullptr);
    const AssetFile* script = entry_like("/assets/index-", ".js");
    ASSERT_NE(script, nullptr);
    ASSERT_NE(pages.find(script->path), nullptr);
    EXPECT_EQ(pages.find(script->path)->content_type, "text/javascript; charset=utf-8");
    // There is no separate fallback page; unknown routes reach the document through find.
    EXPECT_EQ(pages.fallback(), nullptr);
}

}  // namespace
}  // namespace ledgerlark::config
