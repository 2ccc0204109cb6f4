#include "platform/core/outside_text.hpp"

#include <fmt/format.h>

#include "platform/core/unicode_text.hpp"
#include "platform/core/utf8.hpp"

namespace ledgerlark::platform {
namespace {

constexpr std::string_view kEllipsis = "…";
constexpr std::string_view kByteEscape = "\\x{:02x}";

void append_escaped(std::string& out, uint32_t cp, std::string_view raw) {
    switch (cp) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
        out += fmt::format(fmt::runtime(kByteEscape), cp);
    } else if (cp >= 0x80 && cp <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", cp);
    } else {
        out += raw;
    }
}

}  // namespace

std::string outside_text(std::string_view text, std::size_t limit) {
    // No input byte gives less than one byte out, so what lies past the limit
    // (and a few bytes for a cut sequence) can only be cut off.
    if (limit < text.size() && text.size() - limit > 4) text = text.substr(0, limit + 4);
    std::string out;
    out.reserve(std::min(text.size(), limit) + kEllipsis.size());
    // Room kept for the ellipsis once the text turns out too long.
    const std::size_t cut_at = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
    std::size_t cut_size = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t before = out.size();
        std::size_t len = utf8_sequence_length(text, i);
        if (len == 0) {
            // A byte of no whole character is shown as it was, not replaced.
            out += fmt::format(fmt::runtime(kByteEscape), static_cast<unsigned char>(text[i]));
            len = 1;
        } else {
            append_escaped(out, decode_at(text, i).first, text.substr(i, len));
        }
        if (out.size() > cut_at && cut_size == std::string::npos) cut_size = before;
        if (out.size() > limit) {
            out.resize(cut_size);
            out += kEllipsis;
            return out;
        }
        i += len;
    }
    return out;
}

}  // namespace ledgerlark::platform
