#pragma once
// The interface every service client implements, and the context clients are
// built with. Clients are stateless and shared by all threads; the fetches are
// blocking calls that run on the caller's thread.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "platform/http/http.hpp"
#include "providers/records.hpp"
#include "providers/service_urls.hpp"

namespace ledgerlark::providers {

inline constexpr std::string_view kCategoryAi = "AI";
inline constexpr std::string_view kCategoryDevTools = "DevTools";

// What a client needs from the outside world. Everything is shared and read-only.
struct ProviderContext {
    std::shared_ptr<const http::Client> http;
    std::shared_ptr<const ServiceUrls> urls;
    std::shared_ptr<const platform::Clock> clock;
    std::shared_ptr<const platform::Environment> env;
    std::filesystem::path home;  // the user's home folder (files of other tools live under it)
};

class Provider {
public:
    explicit Provider(ProviderContext context) : context_(std::move(context)) {}
    virtual ~Provider() = default;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    virtual std::string id() const = 0;
    virtual std::string display_name() const = 0;
    virtual std::string category() const = 0;
    virtual std::string billing_url() const = 0;

    // The credential is borrowed for the call; the empty text is a valid argument.
    virtual std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const = 0;
    virtual std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(
        std::string_view credential) const = 0;

    // Billing, then quotas (never at once), combined; never fails. The error is set
    // only when billing failed and no quota row came back.
    virtual ProviderData fetch_provider_data(std::string_view credential) const;

protected:
    const ProviderContext& context() const { return context_; }
    const http::Client& http() const { return *context_.http; }
    const ServiceUrls& urls() const { return *context_.urls; }
    platform::SystemTime now() const { return context_.clock->now(); }

    // A live record with the four fixed texts, the blank credential state, no
    // history and last_fetched_at = now; billing, quotas and error left empty.
    ProviderData live_record() const;

private:
    ProviderContext context_;
};

}  // namespace ledgerlark::providers
