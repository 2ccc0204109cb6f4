/*
 * Text helpers for the login output. A small UTF-8 decoder drives Unicode trimming and word
 * splitting, and cli_login_error_text and parse_device_code build on these. strip_ansi removes
 * terminal escapes from each line, and map_codex_login_error scans lower-cased output for rate
 * limiting or a login error. The decoder treats stray bytes as one-byte characters and cuts a
 * sequence short at the end, so no function here reads past its text.
 */
#include "commands/cli_login_text.hpp"

#include <cstdint>

#include "platform/core/utf8.hpp"

namespace ledgerlark::commands {
namespace {

constexpr char kEscape = '\x1b';
// A device code has ten characters with the hyphen at index 4, for example ABCD-EFGHI.
constexpr size_t kDeviceCodeLength = 10;
constexpr size_t kDeviceCodeHyphenIndex = 4;
// These are compared against lower-cased output, so they must stay lower case.
constexpr std::string_view kTooManyRequests = "too many requests";
constexpr std::string_view kRateLimitStatus = "429";
constexpr std::string_view kErrorLoggingIn = "error logging in";
constexpr std::string_view kError = "error";

// Length of the UTF-8 sequence that starts with this byte (1 for stray bytes).
size_t sequence_length(unsigned char lead) {
    // Lead bytes from 0xF0 start four-byte sequences, from 0xE0 three and from 0xC0 two; ASCII and
    // continuation bytes count as one.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Decodes the code point at `i` (valid UTF-8 assumed; stray bytes stand alone).
char32_t decode_at(std::string_view s, size_t i, size_t& length) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // Limited to the bytes left, so a sequence truncated at the end never reads past the text.
    length = std::min(sequence_length(lead), s.size() - i);
    if (length == 1) return lead;
    // 0x7F >> length keeps the lead's payload bits: 0x1F for length 2, 0x0F for 3 and 0x07 for 4.
    // For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return cp;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len;
        if (!is_unicode_space(decode_at(text, begin, len))) break;
        begin += len;
    }
    size_t end = begin;  // one past the last non-space code point
    // end only moves past non-space code points, so trailing space is dropped; all-space text
    // leaves end == begin and gives an empty view.
    for (size_t i = begin; i < text.size();) {
        size_t len;
        const bool space = is_unicode_space(decode_at(text, i, len));
        i += len;
        if (!space) end = i;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_unicode_words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < text.size();) {
        size_t len;
        const bool space = is_unicode_space(decode_at(text, i, len));
        // A word ends at the first space after it, so runs of spaces give no empty words.
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    // A word that runs to the end of the text is kept too.
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

std::string cli_login_error_text(std::string_view stderr_bytes) {
    // Lossy decoding yields valid UTF-8, which the decoder behind trim_unicode assumes.
    const std::string decoded = platform::utf8_lossy(stderr_bytes);
    const std::string_view trimmed = trim_unicode(decoded);
    std::string text = std::string(kApiKeyLoginCommand) + " 失败";
    // Empty or all-space standard error leaves only the command and the failure word.
    if (!trimmed.empty()) text += ": " + std::string(trimmed);
    return text;
}

std::string strip_ansi(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size();) {
        if (line[i] != kEscape) {
            out += line[i++];
            continue;
        }
        if (i + 1 >= line.size()) break;  // a lone escape at the end
        // A CSI sequence (ESC [) is skipped through its first ASCII letter, and the rest of the
        // line goes if there is none; for example, "\x1b[31mred" keeps "red".
        if (line[i + 1] == '[') {
            size_t j = i + 2;
            while (j < line.size() && !is_ascii_letter(line[j])) ++j;
            i = j < line.size() ? j + 1 : line.size();
            continue;
        }
        // The escape and the whole character after it.
        i += 1 + std::min(sequence_length(static_cast<unsigned char>(line[i + 1])), line.size() - i - 1);
    }
    return out;
}

std::optional<std::string> map_codex_login_error(std::string_view output) {
    const std::string lowered = ascii_lower(output);
    // Rate limiting is checked first and wins even when no error line is present.
    if (lowered.find(kRateLimitStatus) != std::string::npos || lowered.find(kTooManyRequests) != std::string::npos)
        return std::string(kCodexRateLimited);
    if (lowered.find(kErrorLoggingIn) == std::string::npos) return std::nullopt;
    size_t start = 0;
    // start <= size lets the last line, or an empty text, be examined; after the last line start
    // passes size and the loop ends.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first line containing "error" in any case is returned trimmed; this can be the
        // "error logging in" line itself.
        if (ascii_lower(line).find(kError) != std::string::npos) return std::string(trim_unicode(line));
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> parse_device_code(std::string_view output) {
    for (const std::string_view word : split_unicode_words(output)) {
        std::string kept;
        // Punctuation around a word, such as a trailing full stop or quotes, is dropped before the
        // length check.
        for (const char c : word)
            if (c == '-' || is_ascii_digit(c) || is_ascii_letter(c)) kept += c;
        if (kept.size() != kDeviceCodeLength || kept[kDeviceCodeHyphenIndex] != '-') continue;
        bool upper = true;
        // Any lower-case letter rejects this candidate, and the scan moves on to the next word.
        for (const char c : kept) upper = upper && (c == '-' || is_ascii_digit(c) || (c >= 'A' && c <= 'Z'));
        if (upper) return kept;
    }
    return std::nullopt;
}

}  // namespace ledgerlark::commands
