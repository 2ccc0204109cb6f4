/*
 * Builds a provider context for client tests. Its environment sends every service to one fake
 * service and bypasses proxies for loopback, and the manual clock, shared environment and fake
 * home are returned with it.
 */
#include "support/provider_context.hpp"

#include <stdexcept>
#include <string>

namespace ledgerlark::test {

namespace {
constexpr const char* kNoProxy = "127.0.0.1,localhost";
}  // namespace

platform::MapEnvironment no_proxy_environment() { return platform::MapEnvironment{{"NO_PROXY", kNoProxy}}; }

TestContext make_test_context(const FakeService& service, platform::SystemTime now,
                              std::chrono::milliseconds timeout) {
    FakeHome home;
    auto env = home.shared_env();
    env->set("NO_PROXY", kNoProxy);
    // Each service table entry's variable gets the fake base URL, so the ServiceUrls built from
    // env resolve every service there.
    for (const auto& entry : providers::service_table()) env->set(providers::service_variable(entry.key), service.base_url());

    auto client = http::make_curl_client(*env, {std::string(http::kDefaultUserAgent), timeout});
    if (!client) throw std::runtime_error(client.error());
    auto clock = std::make_shared<platform::ManualClock>(now);
    providers::ProviderContext context{std::move(*client), std::make_shared<const providers::ServiceUrls>(*env),
                                       clock, env, home.path()};
    return TestContext{env, clock, std::move(home), std::move(context)};
}

}  // namespace ledgerlark::test
