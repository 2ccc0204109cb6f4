#include "support/provider_context.hpp"

#include <stdexcept>
#include <string>

#include <unistd.h>

namespace ledgerlark::test {

platform::MapEnvironment no_proxy_environment() { return platform::MapEnvironment{{"NO_PROXY", "127.0.0.1,localhost"}}; }

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ledgerlark-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

TestContext make_test_context(const FakeService& service, platform::SystemTime now,
                              std::chrono::milliseconds timeout) {
    auto env = std::make_shared<platform::MapEnvironment>(no_proxy_environment());
    for (const auto& entry : providers::service_table()) env->set(providers::service_variable(entry.key), service.base_url());

    TempDir home;
    env->set("HOME", home.path().string());

    auto client = http::make_curl_client(*env, {std::string(http::kDefaultUserAgent), timeout});
    if (!client) throw std::runtime_error(client.error());
    auto clock = std::make_shared<platform::ManualClock>(now);
    providers::ProviderContext context{std::move(*client), std::make_shared<const providers::ServiceUrls>(*env),
                                       clock, env, home.path()};
    return TestContext{env, clock, std::move(home), std::move(context)};
}

}  // namespace ledgerlark::test
