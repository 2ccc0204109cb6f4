#pragma once
// A ProviderContext for client tests: every service address points at one fake
// service, no proxy is used, the clock is manual and HOME is a fake HOME.
#include <memory>

#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "platform/http/curl_client.hpp"
#include "providers/provider.hpp"
#include "support/fake_home.hpp"
#include "support/fake_service.hpp"

namespace ledgerlark::test {

struct TestContext {
    std::shared_ptr<platform::MapEnvironment> env;  // the same object the context reads (home.env())
    std::shared_ptr<platform::ManualClock> clock;
    FakeHome home;  // created empty
    providers::ProviderContext context;
};

// 2025-06-17T08:15:42Z, the clients' tests' default "now".
inline const platform::SystemTime kTestNow{std::chrono::seconds{1750148142}};

// `timeout` is the HTTP client's.
TestContext make_test_context(const FakeService& service, platform::SystemTime now = kTestNow,
                              std::chrono::milliseconds timeout = http::kDefaultTimeout);

// The environment every test HTTP client gets: no proxies, 127.0.0.1 exempt.
platform::MapEnvironment no_proxy_environment();

}  // namespace ledgerlark::test
