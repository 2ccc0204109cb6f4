#pragma once
// Claude Code writes one log line per content block of a response (thinking, text,
// tool use), each repeating the response's message id (mostly with its request
// id) and usage. The fold (record_fold.hpp) keeps one entry per response, under a
// 128-bit digest of what identifies it (a Claude Code message id; a Codex event's
// time and figures, or a record's response), so that a response counts once
// however many lines repeat it.
//
// Lines of one response that disagree count with the largest input and the
// largest output figure any of them gives (and the largest cached part and
// price index), so the totals do not depend on the order in which files or
// threads meet the lines.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "local_usage/parallel_scan.hpp"

namespace ledgerlark::local_usage {

struct ResponseDigest {
    uint64_t hi = 0;
    uint64_t lo = 0;
    bool operator==(const ResponseDigest&) const = default;
};

// A digest that tells the pair apart from every other pair (the length of the
// message id is part of what is hashed); a message id alone is the pair with an
// empty request id.
ResponseDigest digest_response(std::string_view message_id, std::string_view request_id);

// A digest of a text and a few figures (a Codex event: its time and its counts).
ResponseDigest digest_record(std::string_view text, std::span<const uint64_t> figures);

// One counted line of a response. `cached` (the part of the input read from a
// cache) and `price` (an index into the reader's price list) only for Codex.
// Free of padding: the record cache writes uses as they lie in memory.
struct ResponseUse {
    ResponseDigest digest;
    TokenTotals tokens;
    uint64_t cached = 0;
    uint32_t price = 0;
    uint32_t unused = 0;
};

}  // namespace ledgerlark::local_usage
