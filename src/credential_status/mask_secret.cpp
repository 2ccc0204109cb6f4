#include "credential_status/mask_secret.hpp"

#include "auto_detect/unicode_text.hpp"
#include "platform/core/utf8.hpp"

namespace ledgerlark::credential_status {

std::string mask_secret(std::string_view text) {
    const std::string valid = platform::utf8_lossy(text);
    const std::string_view trimmed = auto_detect::trim_unicode(valid);
    if (auto_detect::utf8_length(trimmed) <= kMaskShortLength) return std::string(kMaskBullets);
    std::string out(auto_detect::utf8_head(trimmed, kMaskHeadChars));
    out += kMaskEllipsis;
    out += auto_detect::utf8_tail(trimmed, kMaskTailChars);
    return out;
}

}  // namespace ledgerlark::credential_status
