#pragma once
// The interface every service client implements, and the context clients are
// built with. Clients are stateless and shared by all threads; the fetches are
// blocking calls that run on the caller's thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "platform/core/log.hpp"
#include "platform/http/http.hpp"
#include "providers/description.hpp"
#include "providers/records.hpp"
#include "providers/service_urls.hpp"

namespace ledgerlark::providers {

// What a client needs from the outside world. Everything is shared and read-only.
struct ProviderContext {
    std::shared_ptr<const http::Client> http;
    std::shared_ptr<const ServiceUrls> urls;
    std::shared_ptr<const platform::Clock> clock;
    std::shared_ptr<const platform::Environment> env;
    std::filesystem::path home;  // the user's home folder (files of other tools live under it)
};

// What one refresh of a provider starts from: the machine it runs on, the
// credential saved in the application, and the logger of the refresh.
struct RefreshInputs {
    const platform::Environment& env;
    const platform::Clock& clock;
    // The application's key: the saved credential when it could be read, or the
    // key found on the machine (first while it stands for its provider, else
    // when nothing is saved).
    std::optional<std::string> stored;
    std::function<bool()> saved;        // whether a credential row exists; asked only when needed
    const log::Logger& log;
};

// How one refresh runs: the fetch with the chosen credential, then the rows the
// provider's own files on the machine add.
struct RefreshPlan {
    std::string credential;
    // The fetch; empty: fetch_provider_data(credential).
    std::function<ProviderData(std::string_view credential)> fetch;
    // Merged into the quota rows after the fetch; empty: nothing added. Gives why
    // the files could not be read now, when their figures are unknown (then it
    // leaves the rows alone and the refresh keeps the last good local rows).
    std::function<std::optional<std::string>(uint32_t window_days, std::vector<QuotaSnapshot>& quotas)>
        add_local_rows;
    // The fetch runs without any credential, only for the local rows: the
    // service's refusal is expected then and is no failure to keep.
    bool keyless = false;
};

class Provider {
public:
    explicit Provider(ProviderContext context) : context_(std::move(context)) {}
    // A client of one of the described providers: its four fixed texts come from
    // the description.
    Provider(ProviderContext context, std::string_view id)
        : context_(std::move(context)), description_(find_provider_description(id)) {}
    virtual ~Provider() = default;
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    virtual std::string id() const;
    virtual std::string display_name() const;
    virtual std::string category() const;
    virtual std::string billing_url() const;

    // The credential is borrowed for the call; the empty text is a valid argument.
    virtual std::expected<BillingSnapshot, ProviderError> fetch_billing(std::string_view credential) const = 0;
    virtual std::expected<std::vector<QuotaSnapshot>, ProviderError> fetch_quotas(
        std::string_view credential) const = 0;

    // Billing, then quotas (never at once), combined; never fails. The error is set
    // only when billing failed and no quota row came back.
    virtual ProviderData fetch_provider_data(std::string_view credential) const;

    // Whether the service accepts the key, as the key-test command asks it. The
    // default: the billing call; a client without one makes its own quota call
    // with the key (an empty key is never sent for a test).
    virtual std::expected<void, ProviderError> check_credential(std::string_view credential) const;

    // The credential choice of a refresh and what it adds from local files. The
    // default: the saved credential, else skip the provider (nothing).
    virtual std::optional<RefreshPlan> plan_refresh(const RefreshInputs& in) const;

protected:
    const ProviderContext& context() const { return context_; }
    const http::Client& http() const { return *context_.http; }
    const ServiceUrls& urls() const { return *context_.urls; }
    platform::SystemTime now() const { return context_.clock->now(); }

    // The live record of one billing and one quota outcome, as fetch_provider_data
    // combines them.
    ProviderData combine_fetches(std::expected<BillingSnapshot, ProviderError> billing,
                                 std::expected<std::vector<QuotaSnapshot>, ProviderError> quotas) const;

    // A live record with the four fixed texts, the blank credential state, no
    // history and last_fetched_at = now; billing, quotas and error left empty.
    ProviderData live_record() const;

private:
    ProviderContext context_;
    const ProviderDescription* description_ = nullptr;
};

}  // namespace ledgerlark::providers
