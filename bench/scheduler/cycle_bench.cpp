// One refresh cycle of all ten providers against fake services on 127.0.0.1,
// with the coding tools' logs of a large HOME (written beforehand by
// bench_local_usage_generate). Prints the wall time and the peak RSS.
//   bench_scheduler_cycle /tmp/<home>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "db/credentials.hpp"
#include "db/init.hpp"
#include "platform/core/log.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/http/curl_client.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/secret/memory_store.hpp"
#include "providers/registry.hpp"
#include "scheduler/refresh.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace ledgerlark;
using test::Reply;

void canned_replies(test::FakeService& s) {
    s.on("GET", "/v1/organizations/cost_report", Reply::json(200, R"({"data":[{"starting_at":"2025-06-01T00:00:00Z","ending_at":"2025-06-02T00:00:00Z","results":[{"currency":"USD","amount":"1.5"}]}],"has_more":false,"next_page":null})"));
    s.on("GET", "/v1/models", Reply::json(200, R"({"data":[]})"));
    s.on("GET", "/v1/organization/costs", Reply::json(200, R"({"object":"page","data":[{"object":"bucket","start_time":1748736000,"end_time":1748822400,"results":[{"object":"organization.costs.result","amount":{"value":12.34,"currency":"usd"}}]}],"has_more":false,"next_page":null})"));
    s.on("GET", "/api/v1/key", Reply::json(200, R"({"data":{"label":"k","limit":null,"limit_remaining":5,"usage_monthly":4.5}})"));
    s.on("GET", "/api/v1/credits", Reply::json(200, R"({"data":{"total_credits":25,"total_usage":7.25}})"));
    s.on("GET", "/user/balance",
         Reply::json(200, R"({"is_available":true,"balance_infos":[{"currency":"CNY","total_balance":"110.00","granted_balance":"10.00","topped_up_balance":"100.00"}]})"));
    s.on("GET", "/v1/users/me/balance",
         Reply::json(200, R"({"code":0,"status":true,"data":{"available_balance":49.5,"voucher_balance":20,"cash_balance":29.5}})"));
    s.on("POST", "/aiserver.v1.DashboardService/GetCurrentPeriodUsage",
         Reply::json(200, R"({"planUsage":{"apiPercentUsed":85,"autoPercentUsed":90}})"));
    s.on("POST", "/aiserver.v1.DashboardService/GetAggregatedUsageEvents", Reply::json(200, R"({"aggregations":[]})"));
    s.on("GET", "/api/biz/account/query-customer-account-report",
         Reply::json(200, R"({"success":true,"code":200,"msg":"ok","data":{"balance":50,"availableBalance":45.5,"giveAmount":5,"todaySpendAmount":1.2,"totalSpendAmount":300}})"));
    s.on("GET", "/api/oauth/usage", Reply::json(200, R"({"five_hour":{"utilization":42,"resets_at":null}})"));
    s.on("GET", "/backend-api/wham/usage",
         Reply::json(200, R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":10},"secondary_window":null}})"));
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !std::string_view(argv[1]).starts_with("/tmp/")) {
        std::fprintf(stderr, "usage: %s /tmp/<home written by bench_local_usage_generate>\n", argv[0]);
        return 2;
    }
    log::install(log::Filter::parse("warn").value(), false);
    test::FakeService service;
    canned_replies(service);

    auto env = std::make_shared<platform::MapEnvironment>(platform::MapEnvironment{{"NO_PROXY", "127.0.0.1"}});
    for (const auto& entry : providers::service_table()) env->set(providers::service_variable(entry.key), service.base_url());
    env->set("HOME", argv[1]);
    auto clock = std::make_shared<platform::SystemClock>();
    auto registry = providers::build_provider_registry(env, clock, argv[1]);
    if (!registry) return std::fprintf(stderr, "%s\n", registry.error().c_str()), 1;

    const test::TempDir data;
    auto pool = db::init_database(data / "data");
    if (!pool) return std::fprintf(stderr, "%s\n", pool.error().message.c_str()), 1;
    auto secrets = std::make_shared<platform::secret::MemorySecretStore>();
    for (const char* id : {"anthropic", "openai", "openrouter", "deepseek", "kimi", "zhipu", "cursor", "claude_code",
                           "codex", "opencode"})
        (void)db::store_credential(*pool, *secrets, id, fmt::format("{}-bench-key", id));

    platform::runtime::Runtime runtime;
    const state::AppHandle app(std::make_shared<platform::events::RecordingSink>(),
                               std::make_shared<platform::notify::RecordingNotifier>(),
                               std::shared_ptr<platform::runtime::Runtime>(std::shared_ptr<void>(), &runtime), env,
                               clock, argv[1]);

    const state::AppState state(*pool, *registry, secrets);

    const long rss_before = peak_rss_kib();
    const auto start = std::chrono::steady_clock::now();
    scheduler::refresh_cycle(app, state);
    const auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("refresh cycle, 10 providers: wall {:.3f} s, peak RSS {:.1f} MiB (before the cycle {:.1f} MiB), "
               "requests served {}\n",
               wall, peak_rss_kib() / 1024.0, rss_before / 1024.0, service.requests().size());
    return 0;
}
