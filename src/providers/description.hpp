#pragma once
// What each provider is, written once: the seeds, the clients' four fixed
// texts, the credential search and the status read from this table.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/service_urls.hpp"

namespace ledgerlark::providers {

inline constexpr std::string_view kCategoryAi = "AI";
inline constexpr std::string_view kCategoryDevTools = "DevTools";

struct ProviderDescription {
    std::string_view id;
    std::string_view display_name;
    std::string_view category;
    // The service's billing or usage page: a site whose address is a setting, and a path.
    ServiceKey billing_site;
    std::string_view billing_path;
    // The page seeded into a new database when it differs from the client's.
    std::optional<std::string_view> seeded_billing_path;
    // The variable named in "自动检测 · {}" when the search finds a key.
    std::string_view detect_label;
};

// Every provider, in the order of the registry, the seeds and the search.
std::span<const ProviderDescription> provider_descriptions();

// The description of that id, or nullptr for an unknown id.
const ProviderDescription* find_provider_description(std::string_view id);

// The billing page with the configured site address.
std::string billing_page(const ProviderDescription& description, const ServiceUrls& urls);

// The billing page a new database starts with (the compiled-in site address).
std::string seeded_billing_page(const ProviderDescription& description);

}  // namespace ledgerlark::providers
