#pragma once
// The display form of a credential: the pages and the log only ever see this.
#include <cstddef>
#include <string>
#include <string_view>

namespace ledgerlark::credential_status {

inline constexpr std::string_view kMaskBullets = "••••••••";  // eight U+2022
inline constexpr std::string_view kMaskEllipsis = "…";        // U+2026
inline constexpr std::size_t kMaskShortLength = 10;          // characters
inline constexpr std::size_t kMaskHeadChars = 6;
inline constexpr std::size_t kMaskTailChars = 4;

// Trimmed of Unicode white space; 10 characters or fewer give the eight bullets,
// longer texts their first six characters, "…" and their last four. Lengths are
// counted in characters and cuts fall between characters, so a short non-ASCII
// secret never shows whole. Ill-formed UTF-8 is read with U+FFFD replacements.
std::string mask_secret(std::string_view text);

}  // namespace ledgerlark::credential_status
