#pragma once
// Figures from a service are not taken on trust before they are stored: a value
// that is not finite, or a percentage outside 0 to 1000, counts as missing (so
// no meter draws it and no alert rule judges it), and a reply text too long to
// be worth keeping is not stored beside its billing row.
#include <cstddef>
#include <string_view>

#include "platform/core/log.hpp"
#include "providers/records.hpp"

namespace ledgerlark::scheduler {

inline constexpr double kMaxPercent = 1000;
// No page reads a stored reply; one this long is dropped (raw_json null).
inline constexpr std::size_t kMaxStoredReplyBytes = 64 * 1024;

// Clears every unusable figure of the record in place, one DEBUG line per figure
// naming the provider, the row and the value; a billing record whose amount is
// unusable is dropped whole.
void drop_unusable_figures(providers::ProviderData& data, const log::Logger& log);

}  // namespace ledgerlark::scheduler
