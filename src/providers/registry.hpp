#pragma once
// The registry of service clients: one client per provider id, built once at
// start-up, never changed, read from any thread without a lock.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "providers/provider.hpp"

namespace ledgerlark::providers {

inline constexpr std::string_view kHttpClientFailure = "Failed to build HTTP client";

class ProviderRegistry {
public:
    // The client of that id, or nullptr when the id is not a known provider.
    std::shared_ptr<const Provider> get(std::string_view id) const;
    // The ids in registration order.
    const std::vector<std::string>& ids() const { return order_; }
    size_t size() const { return order_.size(); }

    // Used while building only; an id registered twice is refused (false).
    bool add(std::shared_ptr<const Provider> provider);

private:
    std::map<std::string, std::shared_ptr<const Provider>, std::less<>> clients_;
    std::vector<std::string> order_;
};

// Registers every client with the given context.
std::shared_ptr<const ProviderRegistry> build_provider_registry(const ProviderContext& context);

// Builds the shared HTTP client (user agent "Ledgerlark/0.1", 30 s, proxies from
// `env`) and the service addresses from `env`, then every client. The only
// failure is the HTTP client: "Failed to build HTTP client: <reason>".
std::expected<std::shared_ptr<const ProviderRegistry>, std::string> build_provider_registry(
    std::shared_ptr<const platform::Environment> env, std::shared_ptr<const platform::Clock> clock,
    std::filesystem::path home);

}  // namespace ledgerlark::providers
