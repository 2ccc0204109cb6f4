#include "config/app_context.hpp"

#include <pthread.h>

#include <cstring>

namespace ledgerlark::config {
namespace {

constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// A window label: letters, digits and '-', '/', ':', '_'.
bool valid_label(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

struct ThreadResult {
    std::expected<AppContext, std::string> context = std::unexpected(std::string("the context was not built"));
};

void* context_builder_thread(void* arg) {
    static_cast<ThreadResult*>(arg)->context = build_app_context();
    return nullptr;
}

}  // namespace

std::expected<AppContext, std::string> build_app_context() {
    if (!is_http_url(kAppConfig.dev_url))
        return std::unexpected("the development address is not a URL: " + std::string(kAppConfig.dev_url));
    auto version = parse_semantic_version(kAppConfig.version);
    if (!version) return std::unexpected(version.error());
    for (auto label : kWindowLabels)
        if (!valid_label(label)) return std::unexpected("not a valid window label: " + std::string(label));

    return AppContext{
        .config = &kAppConfig,
        .package = {std::string(kAppConfig.product_name), *version, std::string(kPackageName)},
        .default_window_icon = &kDefaultWindowIcon,
        .capability = capability_families(),
        .opener_scope = kOpenerScope,
        .assets = &asset_table(),
    };
}

std::expected<AppContext, std::string> build_app_context_on_thread() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string("cannot set up the 8 MiB context thread"));
    ThreadResult result;
    pthread_t thread;
    int rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
    if (rc == 0) rc = pthread_create(&thread, &attr, context_builder_thread, &result);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected("cannot create the 8 MiB context thread: " + std::string(std::strerror(rc)));
    pthread_join(thread, nullptr);
    return std::move(result.context);
}

}  // namespace ledgerlark::config
