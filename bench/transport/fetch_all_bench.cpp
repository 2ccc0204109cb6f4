// Times fetch_all_providers as a page calls it: a POST to the loopback server,
// through the dispatcher and the command body, on a database holding a year of
// 15-minute refreshes with all ten providers configured. Prints the median and
// the 99th percentile.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "db/credentials.hpp"
#include "db/init.hpp"
#include "lib/command_table.hpp"
#include "lib/dispatcher.hpp"
#include "lib/event_bridge.hpp"
#include "platform/events/event_bus.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/secret/memory_store.hpp"
#include "platform/server/loopback_server.hpp"
#include "providers/registry.hpp"
#include "stats.hpp"
#include "support/temp_dir.hpp"
#include "year_of_refreshes.hpp"

using namespace ledgerlark;
using Clock = std::chrono::steady_clock;
using bench::fail;

namespace {

constexpr int kCalls = 300;
constexpr int kWarmUp = 10;

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace

int main() {
    const test::TempDir tmp;
    const std::filesystem::path& dir = tmp.path();
    std::filesystem::create_directories(dir / "home");

    auto pool = db::init_database(dir / "data");
    if (!pool) fail(pool.error().message);
    auto filled = bench::fill_year_of_refreshes(*pool);
    if (!filled) fail(filled.error());

    auto secrets = std::make_shared<platform::secret::MemorySecretStore>();
    for (const char* id : {"anthropic", "openai", "openrouter", "deepseek", "kimi", "zhipu", "cursor", "claude_code",
                           "codex", "opencode"})
        if (auto r = db::store_credential(*pool, *secrets, id, std::string("sk-bench-") + id); !r)
            fail(r.error().message);

    auto env = std::make_shared<platform::MapEnvironment>();
    env->set("HOME", (dir / "home").string());
    auto clock = std::make_shared<platform::SystemClock>();
    auto registry = providers::build_provider_registry(env, clock, dir / "home");
    if (!registry) fail(registry.error());
    auto state = std::make_shared<state::AppState>(std::move(*pool), *registry, secrets);

    auto bus = std::make_shared<platform::events::EventBus>();
    auto runtime = std::make_shared<platform::runtime::Runtime>();
    state::AppHandle handle{bus, std::make_shared<platform::notify::RecordingNotifier>(), runtime, env, clock,
                            dir / "home"};
    app::Dispatcher dispatcher(app::command_table(), handle);
    dispatcher.manage_state(state);

    platform::server::MapPageSet pages({}, "/index.html");
    app::EventBridge events(*bus);
    auto server = platform::server::LoopbackServer::start(
        pages, [&](platform::server::CommandCall call) { return dispatcher.dispatch(std::move(call)); },
        [runtime](std::function<void()> work) { runtime->spawn_detached(std::move(work)); }, events);
    if (!server) fail(server.error());

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    const std::string url = (*server)->url() + "/ipc/fetch_all_providers";
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("X-Ledgerlark-Token: " + (*server)->token()).c_str());
    headers = curl_slist_append(headers, ("Origin: " + (*server)->url()).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);

    std::vector<double> ms;
    size_t answer_bytes = 0;
    for (int i = 0; i < kCalls + kWarmUp; ++i) {
        std::string body;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        const auto t0 = Clock::now();
        if (curl_easy_perform(curl) != CURLE_OK) fail("request failed");
        const auto t1 = Clock::now();
        if (body.rfind("{\"ok\":[", 0) != 0) fail("unexpected answer: " + body.substr(0, 200));
        answer_bytes = body.size();
        if (i >= kWarmUp) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    std::printf("database: %d billing rows, ten providers configured; answer %zu bytes\n", *filled, answer_bytes);
    std::printf("fetch_all_providers over the loopback server, %d calls:\n", kCalls);
    std::printf("  median  %.2f ms (goal: under 20 ms)\n", bench::median(ms));
    std::printf("  p99     %.2f ms\n", bench::percentile(ms, 99));
    (*server)->stop();
    std::filesystem::remove_all(dir);  // _Exit runs no destructors
    std::_Exit(0);
}
