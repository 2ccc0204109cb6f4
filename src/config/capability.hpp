#pragma once
// The one capability of the pages: which shell operations the windows labelled
// dashboard, popup and settings may call, and the scope of the address opener.
//
// `kCapabilityOperations` is the full grant of the capability (126 operations in
// twelve families). The pages use only a few of them (`kPageOperations`); only
// those are answered, every other operation is refused, and no window with
// another label gets any operation at all.
#include <array>
#include <span>
#include <string_view>

namespace ledgerlark::config {

struct ShellOperation {
    std::string_view family;
    std::string_view operation;
    bool operator==(const ShellOperation&) const = default;
};

struct CapabilityFamily {
    std::string_view family;
    std::span<const std::string_view> operations;
};

inline constexpr std::array<std::string_view, 3> kWindowLabels = {"dashboard", "popup", "settings"};

// The addresses the opener may hand to the desktop's default handler (checked by
// platform/opener's check_scope, scheme letters in any case).
inline constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:*", "tel:*", "http://*", "https://*"};

// The capability's twelve families with their operations.
std::span<const CapabilityFamily> capability_families();

// The operations the pages call (window dragging included).
std::span<const ShellOperation> page_operations();

// True when a page in the window `label` may call family/operation.
bool is_granted(std::string_view label, std::string_view family, std::string_view operation);

}  // namespace ledgerlark::config
