/*
 * Decides whether an address belongs to the local server and whether a link click is passed to the
 * desktop's default handler.
 */
#include "platform/shell/navigation.hpp"

#include "platform/opener/opener.hpp"

namespace ledgerlark::platform::shell {
namespace {

constexpr std::string_view kBlank = "about:blank";
constexpr std::string_view kBlobPrefix = "blob:";

bool under_origin(std::string_view uri, std::string_view origin) {
    if (!uri.starts_with(origin)) return false;
    uri.remove_prefix(origin.size());
    // "http://127.0.0.1:80" must not let "http://127.0.0.1:8080" or
    // "http://127.0.0.1:80@elsewhere" through.
    return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

}  // namespace

bool is_local_address(std::string_view uri, std::string_view origin) {
    if (uri == kBlank) return true;
    // A blob: address is judged by the origin that follows the prefix.
    if (uri.starts_with(kBlobPrefix)) uri.remove_prefix(kBlobPrefix.size());
    // An empty origin accepts nothing but about:blank.
    return !origin.empty() && under_origin(uri, origin);
}

bool hand_to_system(const LinkClick& click, std::string_view uri) {
    if (!click.is_link || click.button != 1 || click.alt || click.meta) return false;
    // A plain click meant for the same view stays with the page.
    if (!click.new_window && !click.ctrl_or_shift) return false;
    return opener::check_scope(uri).has_value();
}

}  // namespace ledgerlark::platform::shell
