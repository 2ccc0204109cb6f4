#pragma once
// The service base addresses: compiled-in defaults, each replaceable at start by
// the variable LEDGERLARK_URL_<KEY> (tests point them at fakes on 127.0.0.1).
#include <array>
#include <string>
#include <string_view>

#include "platform/core/env.hpp"

namespace ledgerlark::providers {

enum class ServiceKey {
    AnthropicApi,
    AnthropicConsole,
    ClaudeOauthApi,
    ClaudeSite,
    OpenaiApi,
    OpenaiPlatform,
    ChatgptApi,
    ChatgptSite,
    OpenaiAuth,
    OpenrouterApi,
    OpenrouterSite,
    DeepseekApi,
    DeepseekPlatform,
    KimiApiCn,
    KimiApiAi,
    KimiPlatform,
    ZhipuWeb,
    ZhipuOpen,
    ZhipuWebAi,
    ZhipuOpenAi,
    OpencodeZen,
    OpencodeSite,
    CursorApi,
    CursorSite,
};

struct ServiceEntry {
    ServiceKey key;
    std::string_view name;           // "ANTHROPIC_API"
    std::string_view default_value;  // "https://api.anthropic.com"
};

// Every key with its default, in the table's order.
inline constexpr size_t kServiceCount = 24;
const std::array<ServiceEntry, kServiceCount>& service_table();

// "LEDGERLARK_URL_" + the key's name.
std::string service_variable(ServiceKey key);

class ServiceUrls {
public:
    // Reads the overrides once; an unset or empty variable keeps the default.
    // Trailing slashes are removed so that fixed paths can be appended.
    explicit ServiceUrls(const platform::Environment& env);
    // The defaults only.
    ServiceUrls();

    const std::string& get(ServiceKey key) const;
    // The base address followed by `path` (which starts with "/").
    std::string url(ServiceKey key, std::string_view path) const;

private:
    std::array<std::string, kServiceCount> values_;
};

// An address as it may appear in a log line: user-info, query and fragment removed.
std::string redact_url(std::string_view url);

}  // namespace ledgerlark::providers
