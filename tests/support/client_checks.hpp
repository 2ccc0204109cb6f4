#pragma once
// Checks shared by the tests of the bearer-key clients (deepseek, kimi, zhipu,
// opencode): one canned reply against the outcome it must give, and where the
// credential may appear in a request.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "providers/records.hpp"
#include "support/fake_service.hpp"

namespace ledgerlark::providers {

using NamedRows = std::vector<std::pair<std::string, double>>;

// Quota type and value of each row; also checks the fields every such row shares.
inline NamedRows named_rows(const std::vector<QuotaSnapshot>& rows, const std::string& provider_id) {
    NamedRows out;
    for (const auto& r : rows) {
        EXPECT_EQ(r.provider_id, provider_id) << r.quota_type;
        EXPECT_FALSE(r.limit_val.has_value()) << r.quota_type;
        EXPECT_FALSE(r.resets_at.has_value()) << r.quota_type;
        out.emplace_back(r.quota_type, r.used.value_or(-1e300));
    }
    return out;
}

// The fetch failed with `want`'s kind and display text. Network texts come from
// the HTTP client and Parse texts with an empty `want.text` from the JSON reader:
// for those only the kind is checked, and that there is a text.
template <class T>
void expect_error(const std::expected<T, ProviderError>& got, const ProviderError& want, const std::string& name) {
    ASSERT_FALSE(got.has_value()) << name;
    EXPECT_EQ(got.error().kind, want.kind) << name << ": " << provider_error_message(got.error());
    if (want.kind == ProviderError::Kind::Network || (want.kind == ProviderError::Kind::Parse && want.text.empty())) {
        EXPECT_FALSE(got.error().text.empty()) << name;
    } else {
        EXPECT_EQ(provider_error_message(got.error()), provider_error_message(want)) << name;
    }
}

// The fetch gave exactly `rows` when there are some expected, else failed as `error`.
inline void expect_rows_or_error(const std::expected<std::vector<QuotaSnapshot>, ProviderError>& got,
                                 const std::optional<NamedRows>& rows, const ProviderError& error,
                                 const std::string& provider_id, const std::string& name) {
    if (!rows) return expect_error(got, error, name);
    ASSERT_TRUE(got.has_value()) << name << ": " << provider_error_message(got.error());
    EXPECT_EQ(named_rows(*got, provider_id), *rows) << name;
}

// The request went to `path` with no query, and the credential appears in the
// Authorization header only, as "Bearer <credential>".
inline void expect_bearer_request(const test::RecordedRequest& r, const std::string& path,
                                  const std::string& credential) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + credential);
    for (const auto& [name, value] : r.headers) {
        if (!http::header_name_equals(name, "Authorization")) {
            EXPECT_EQ(value.find(credential), std::string::npos) << "credential leaked into " << name;
        }
    }
    EXPECT_EQ(r.target.find(credential), std::string::npos) << "credential in the request target";
}

}  // namespace ledgerlark::providers
