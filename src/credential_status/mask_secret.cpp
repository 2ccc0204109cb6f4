#include "credential_status/mask_secret.hpp"

#include "platform/core/unicode_text.hpp"
#include "platform/core/utf8.hpp"

namespace ledgerlark::credential_status {

std::string mask_secret(std::string_view text) {
    const std::string valid = platform::utf8_lossy(text);
    const std::string_view trimmed = platform::trim_unicode(valid);
    if (platform::utf8_length(trimmed) <= kMaskShortLength) return std::string(kMaskBullets);
    std::string out(platform::utf8_head(trimmed, kMaskHeadChars));
    out += kMaskEllipsis;
    out += platform::utf8_tail(trimmed, kMaskTailChars);
    return out;
}

}  // namespace ledgerlark::credential_status
