#pragma once
// The application context: everything compiled in that the shell needs before
// it starts, built once at start and never changed afterwards.
#include <expected>
#include <span>
#include <string>

#include "config/app_config.hpp"
#include "config/asset_table.hpp"
#include "config/capability.hpp"
#include "config/window_icon.hpp"

namespace ledgerlark::config {

struct AppContext {
    const AppConfig* config;
    PackageInfo package;
    const WindowIcon* default_window_icon;
    std::span<const CapabilityFamily> capability;
    std::span<const std::string_view> opener_scope;
    const AssetTable* assets;
};

// Checks the compiled-in values (the development address, the version, the
// window labels) and gives the context; a malformed value is the error.
std::expected<AppContext, std::string> build_app_context();

// Runs build_app_context on a thread of its own with an 8 MiB stack and waits
// for it; a thread that cannot be made is an error naming it.
std::expected<AppContext, std::string> build_app_context_on_thread();

}  // namespace ledgerlark::config
