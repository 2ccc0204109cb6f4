#pragma once
// The compiled-in configuration and package information of the application.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ledgerlark::config {

struct AppConfig {
    std::string_view product_name;   // display name, also the package's name
    std::string_view version;        // semantic version text
    std::string_view identifier;     // names the data folder and the notification sender
    std::string_view dev_url;        // the development server of the pages (development builds only)
    std::string_view frontend_dist;  // the built pages' folder, relative to the configuration
    std::array<std::string_view, 5> bundle_icons;
    std::string_view macos_minimum_system_version;  // packaging values
    std::string_view ios_minimum_system_version;
};

inline constexpr AppConfig kAppConfig{
    .product_name = "Ledgerlark",
    .version = "0.1.0",
    .identifier = "com.ledgerlark.app",
    .dev_url = "http://localhost:1420/",
    .frontend_dist = "../dist",
    .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"},
    .macos_minimum_system_version = "10.13",
    .ios_minimum_system_version = "14.0",
};

inline constexpr std::string_view kPackageName = "ledgerlark";

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;  // after "-", empty when none
    std::string build;        // after "+", empty when none
    bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
    std::string name;          // the product name
    SemanticVersion version;
    std::string package_name;  // "ledgerlark"
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros; anything else is an error.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// True for an absolute http(s) address with a host.
bool is_http_url(std::string_view text);

}  // namespace ledgerlark::config
