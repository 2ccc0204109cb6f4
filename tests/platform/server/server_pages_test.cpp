#include "server_fixture.hpp"

namespace ledgerlark::platform::server {
using namespace ledgerlark::test;
namespace {

TEST_F(ServerTest, PagesAreServedDecompressedWithoutToken) {
    auto script = http(port(), HttpRequest{.path = "/assets/index.js"});
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, kScript);
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");

    // Every path the set does not hold shows the popup page, for the pages' router.
    for (const char* path : {"/", "/popup", "/dashboard", "/settings", "/assets/missing.js", "/events/x", "/ipc"}) {
        auto page = http(port(), HttpRequest{.path = path});
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.body, kIndexHtml) << path;
        EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << path;
    }
    EXPECT_EQ(commands_run.load(), 0);
}

TEST_F(ServerTest, CorruptPageFileIsAnErrorNotGarbage) {
    auto reply = http(port(), HttpRequest{.path = "/assets/broken.css"});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.json()["error"], "Page unavailable");
}

TEST_F(ServerTest, PagesRefuseWritesAndForeignOrigins) {
    auto post = http(port(), HttpRequest{.method = "POST", .path = "/index.html",
                                         .headers = {origin_header(), "Content-Type: application/json"}, .body = "{}"});
    EXPECT_EQ(post.status, 405);
    auto foreign = http(port(), HttpRequest{.path = "/index.html", .headers = {"Origin: http://evil.test"}});
    EXPECT_EQ(foreign.status, 403);
}

TEST(BrotliDecompress, RoundTripAndDamagedStreams) {
    const std::string large(300000, 'x');
    EXPECT_EQ(brotli_decompress(brotli(large)), large);
    EXPECT_EQ(brotli_decompress(brotli("")), "");
    std::string compressed = brotli("some page text that is long enough to truncate");
    EXPECT_FALSE(brotli_decompress(std::string_view(compressed).substr(0, compressed.size() - 2)).has_value());
    EXPECT_FALSE(brotli_decompress(compressed + "junk").has_value());
    EXPECT_FALSE(brotli_decompress("\xff\xff\xff\xff").has_value());
}

}  // namespace
}  // namespace ledgerlark::platform::server
