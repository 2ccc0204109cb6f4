#pragma once
// The records of the tools' log lines and the strict rules that read them from a
// parsed JSON value:
// - a missing member is absent (0 for a counter), an unknown member is ignored;
// - a listed member of the wrong kind makes the whole line unreadable;
// - a counter must be a non-negative integer (null, negative, fraction: unreadable),
//   except in Claude Code's usage block, where null counts as 0;
// - an optional text or record given as null is absent;
// - a record may also be an array holding its members in the listed order; more
//   elements than members make it unreadable;
// - a member given twice counts with its last value, as JSON parsers keep it;
// - a record may also read members outside its list leniently (`read_extra`): a
//   value of another kind there is as good as absent and spoils nothing.
// Texts are views into the parser's memory, valid until its next parse.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "local_usage/json_value.hpp"

namespace ledgerlark::local_usage {

template <class V>
bool read_counter(const V& v, uint64_t& out) {
    if (v.kind() != JsonKind::unsigned_integer) return false;
    out = v.unsigned_value();
    return true;
}

template <class V>
bool read_text(const V& v, std::optional<std::string_view>& out) {
    switch (v.kind()) {
        case JsonKind::null: out.reset(); return true;
        case JsonKind::string: out = v.text(); return true;
        default: return false;
    }
}

// A record type R provides `kMembers` (names in order) and
// `template <class V> static bool set(R&, size_t member, const V&)`, which assigns
// the whole member on success.
template <class R, class V>
bool read_record_value(const V& v, R& out) {
    out = R{};
    if (v.kind() == JsonKind::object) {
        std::array<bool, R::kMembers.size()> bad{};
        v.for_each_member([&](std::string_view key, const V& member) {
            for (size_t i = 0; i < R::kMembers.size(); ++i)
                if (R::kMembers[i] == key) {
                    bad[i] = !R::set(out, i, member);
                    return;
                }
            if constexpr (requires { R::read_extra(out, key, member); }) R::read_extra(out, key, member);
        });
        for (bool b : bad)
            if (b) return false;
        return true;
    }
    if (v.kind() == JsonKind::array) {
        return v.for_each_element([&](size_t i, const V& element) {
            return i < R::kMembers.size() && R::set(out, i, element);
        });
    }
    return false;
}

// A lenient text: a string, or absent for anything else.
template <class V>
std::optional<std::string_view> text_or_absent(const V& v) {
    if (v.kind() == JsonKind::string) return v.text();
    return std::nullopt;
}

constexpr uint64_t sum_counters(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

template <class R, class V>
bool read_record(const V& v, std::optional<R>& out) {
    if (v.kind() == JsonKind::null) {
        out.reset();
        return true;
    }
    R r;
    if (!read_record_value(v, r)) return false;
    out = r;
    return true;
}

struct TokenUsage {
    uint64_t input_tokens = 0;
    uint64_t cached_input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t reasoning_output_tokens = 0;
    uint64_t total_tokens = 0;
    static constexpr std::array<std::string_view, 5> kMembers = {
        "input_tokens", "cached_input_tokens", "output_tokens", "reasoning_output_tokens", "total_tokens"};
    template <class V>
    static bool set(TokenUsage& r, size_t i, const V& v) {
        uint64_t* slots[] = {&r.input_tokens, &r.cached_input_tokens, &r.output_tokens,
                             &r.reasoning_output_tokens, &r.total_tokens};
        return read_counter(v, *slots[i]);
    }
};

struct TokenInfo {
    std::optional<TokenUsage> total_token_usage;
    std::optional<TokenUsage> last_token_usage;
    static constexpr std::array<std::string_view, 2> kMembers = {"total_token_usage", "last_token_usage"};
    template <class V>
    static bool set(TokenInfo& r, size_t i, const V& v) {
        return read_record(v, i == 0 ? r.total_token_usage : r.last_token_usage);
    }
};

// Whether a value is an object with a member of that name.
template <class V>
bool has_member(const V& v, std::string_view name) {
    bool found = false;
    if (v.kind() == JsonKind::object) v.for_each_member([&](std::string_view key, const V&) { found |= key == name; });
    return found;
}

// A lenient counter: a non-negative integer, or absent for anything else.
template <class V>
std::optional<uint64_t> counter_or_absent(const V& v) {
    if (v.kind() == JsonKind::unsigned_integer) return v.unsigned_value();
    return std::nullopt;
}

// A lenient usage record: one that the strict rules read, or absent.
template <class V>
std::optional<TokenUsage> usage_or_absent(const V& v) {
    std::optional<TokenUsage> u;
    if (!read_record(v, u)) u.reset();
    return u;
}

struct CodexPayload {
    std::optional<std::string_view> type;
    std::optional<TokenInfo> info;
    std::optional<std::string_view> model;  // lenient: a turn_context's model
    bool spawned_subagent = false;           // lenient: session_meta's source.subagent.thread_spawn
    bool forked = false;                     // lenient: session_meta's forked_from_id is a text
    // Lenient, of session_meta: the thread's own id, and where a sub-agent's own
    // lines begin after the history it was given (a line ordinal).
    std::optional<std::string_view> id;
    std::optional<uint64_t> history_start_ordinal;  // subagent_history_start_ordinal
    // Lenient, of a token_usage_record: whose response it is and what it used.
    std::optional<std::string_view> thread_id, response_id, response_key;
    std::optional<TokenUsage> usage, thread_token_usage;
    static constexpr std::array<std::string_view, 2> kMembers = {"type", "info"};
    template <class V>
    static bool set(CodexPayload& r, size_t i, const V& v) {
        return i == 0 ? read_text(v, r.type) : read_record(v, r.info);
    }
    template <class V>
    static void read_extra(CodexPayload& r, std::string_view key, const V& v) {
        if (key == "model") {
            r.model = text_or_absent(v);
        } else if (key == "forked_from_id") {
            r.forked = v.kind() == JsonKind::string;
        } else if (key == "source") {
            bool spawned = false;
            if (v.kind() == JsonKind::object)
                v.for_each_member([&](std::string_view k, const V& sub) {
                    if (k == "subagent") spawned = has_member(sub, "thread_spawn");
                });
            r.spawned_subagent = spawned;
        } else if (key == "id") {
            r.id = text_or_absent(v);
        } else if (key == "subagent_history_start_ordinal") {
            r.history_start_ordinal = counter_or_absent(v);
        } else if (key == "thread_id") {
            r.thread_id = text_or_absent(v);
        } else if (key == "response_id") {
            r.response_id = text_or_absent(v);
        } else if (key == "response_key") {
            r.response_key = text_or_absent(v);
        } else if (key == "usage") {
            r.usage = usage_or_absent(v);
        } else if (key == "thread_token_usage") {
            r.thread_token_usage = usage_or_absent(v);
        }
    }
};

struct CodexLine {
    std::optional<std::string_view> timestamp;
    std::optional<std::string_view> type;
    std::optional<CodexPayload> payload;
    std::optional<uint64_t> ordinal;  // lenient: the line's place in a paginated rollout
    static constexpr std::array<std::string_view, 3> kMembers = {"timestamp", "type", "payload"};
    template <class V>
    static bool set(CodexLine& r, size_t i, const V& v) {
        switch (i) {
            case 0: return read_text(v, r.timestamp);
            case 1: return read_text(v, r.type);
            default: return read_record(v, r.payload);
        }
    }
    template <class V>
    static void read_extra(CodexLine& r, std::string_view key, const V& v) {
        if (key == "ordinal") r.ordinal = counter_or_absent(v);
    }
};

// What an advisor model used within one response, as an `advisor_message` entry
// of the usage block's `iterations` gives it (input: input + cache creation +
// cache read, as the top-level counts).
struct AdvisorUse {
    std::optional<std::string_view> model;
    uint64_t input = 0, output = 0;
};

struct UsageBlock {
    uint64_t input_tokens = 0;
    uint64_t output_tokens = 0;
    uint64_t cache_creation_input_tokens = 0;
    uint64_t cache_read_input_tokens = 0;
    // Lenient, of `iterations`: the advisor calls of the response, by model (a
    // response consults one advisor; more models than this share the last slot).
    // The top-level counts leave them out; other iterations are inside them.
    static constexpr size_t kAdvisorModels = 2;
    std::array<AdvisorUse, kAdvisorModels> advisors{};
    uint8_t advisor_count = 0;
    static constexpr std::array<std::string_view, 4> kMembers = {
        "input_tokens", "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"};
    template <class V>
    static void read_extra(UsageBlock& r, std::string_view key, const V& v) {
        if (key != "iterations") return;
        r.advisor_count = 0;
        if (v.kind() == JsonKind::array) v.for_each_element([&](size_t, const V& it) { return add_advisor(r, it), true; });
    }
    template <class V>
    static void add_advisor(UsageBlock& r, const V& it) {
        if (it.kind() != JsonKind::object) return;
        bool advisor = false;
        AdvisorUse use;
        it.for_each_member([&](std::string_view k, const V& m) {
            if (k == "type") advisor = m.kind() == JsonKind::string && m.text() == "advisor_message";
            else if (k == "model") use.model = text_or_absent(m);
            else if (k == "output_tokens") use.output = counter_or_absent(m).value_or(0);
            else if (k == "input_tokens" || k == "cache_creation_input_tokens" || k == "cache_read_input_tokens")
                use.input = sum_counters(use.input, counter_or_absent(m).value_or(0));
        });
        if (!advisor) return;
        size_t slot = 0;
        while (slot < r.advisor_count && r.advisors[slot].model != use.model) ++slot;
        if (slot == kAdvisorModels) slot = kAdvisorModels - 1;
        else if (slot == r.advisor_count) r.advisors[r.advisor_count++].model = use.model;
        auto& a = r.advisors[slot];
        a.input = sum_counters(a.input, use.input);
        a.output = sum_counters(a.output, use.output);
    }
    // A count written as null is 0 (Claude Code pointed at other services writes
    // them so); any other kind but a counter makes the line unreadable.
    template <class V>
    static bool set(UsageBlock& r, size_t i, const V& v) {
        uint64_t* slots[] = {&r.input_tokens, &r.output_tokens, &r.cache_creation_input_tokens,
                             &r.cache_read_input_tokens};
        if (v.kind() == JsonKind::null) {
            *slots[i] = 0;
            return true;
        }
        return read_counter(v, *slots[i]);
    }
};

struct ClaudeMessage {
    std::optional<std::string_view> role;
    std::optional<UsageBlock> usage;
    std::optional<std::string_view> id;  // lenient: the response's message id
    static constexpr std::array<std::string_view, 2> kMembers = {"role", "usage"};
    template <class V>
    static bool set(ClaudeMessage& r, size_t i, const V& v) {
        return i == 0 ? read_text(v, r.role) : read_record(v, r.usage);
    }
    template <class V>
    static void read_extra(ClaudeMessage& r, std::string_view key, const V& v) {
        if (key == "id") r.id = text_or_absent(v);
    }
};

struct ClaudeLine {
    std::optional<std::string_view> type;
    std::optional<std::string_view> timestamp;
    std::optional<ClaudeMessage> message;
    std::optional<UsageBlock> usage;
    std::optional<std::string_view> request_id;  // lenient: the response's request id
    static constexpr std::array<std::string_view, 4> kMembers = {"type", "timestamp", "message", "usage"};
    template <class V>
    static void read_extra(ClaudeLine& r, std::string_view key, const V& v) {
        if (key == "requestId") r.request_id = text_or_absent(v);
    }
    template <class V>
    static bool set(ClaudeLine& r, size_t i, const V& v) {
        switch (i) {
            case 0: return read_text(v, r.type);
            case 1: return read_text(v, r.timestamp);
            case 2: return read_record(v, r.message);
            default: return read_record(v, r.usage);
        }
    }
};

// The OpenCode message members that decide whether a row counts. Unlike the log
// records, a member of another kind simply does not match (a token count that is
// not a non-negative integer counts 0).
struct OpencodeMessage {
    bool assistant = false;
    double cost = 0;
    bool from_zen = false;
    uint64_t input = 0;    // tokens.input + tokens.cache.read + tokens.cache.write
    uint64_t output = 0;   // tokens.output + tokens.reasoning
    std::optional<int64_t> created_ms;  // time.created, for the pre-database files
};

inline constexpr std::string_view kOpencodeZenProvider = "opencode";

template <class V>
uint64_t lenient_counter(const V& v) {
    return v.kind() == JsonKind::unsigned_integer ? v.unsigned_value() : 0;
}

template <class V>
void read_opencode_tokens(const V& tokens, OpencodeMessage& m) {
    uint64_t input = 0, output = 0, reasoning = 0, cache_read = 0, cache_write = 0;
    if (tokens.kind() == JsonKind::object)
        tokens.for_each_member([&](std::string_view key, const V& v) {
            if (key == "input") input = lenient_counter(v);
            else if (key == "output") output = lenient_counter(v);
            else if (key == "reasoning") reasoning = lenient_counter(v);
            else if (key == "cache") {
                cache_read = cache_write = 0;
                if (v.kind() == JsonKind::object)
                    v.for_each_member([&](std::string_view k, const V& c) {
                        if (k == "read") cache_read = lenient_counter(c);
                        else if (k == "write") cache_write = lenient_counter(c);
                    });
            }
        });
    m.input = sum_counters(sum_counters(input, cache_read), cache_write);
    m.output = sum_counters(output, reasoning);
}

template <class V>
std::optional<OpencodeMessage> read_opencode_message(const V& v) {
    if (v.kind() != JsonKind::object) return std::nullopt;
    OpencodeMessage m;
    v.for_each_member([&](std::string_view key, const V& member) {
        const JsonKind k = member.kind();
        if (key == "role") {
            m.assistant = k == JsonKind::string && member.text() == "assistant";
        } else if (key == "cost") {
            const bool number = k == JsonKind::unsigned_integer || k == JsonKind::negative_integer ||
                                k == JsonKind::floating;
            m.cost = number ? member.number() : 0;
        } else if (key == "providerID") {
            m.from_zen = k == JsonKind::string && member.text() == kOpencodeZenProvider;
        } else if (key == "model") {  // OpenCode 2: {"id": ..., "providerID": ...}
            if (k == JsonKind::object)
                member.for_each_member([&](std::string_view mk, const V& p) {
                    if (mk == "providerID") m.from_zen = p.kind() == JsonKind::string && p.text() == kOpencodeZenProvider;
                });
        } else if (key == "tokens") {
            read_opencode_tokens(member, m);
        } else if (key == "time") {
            m.created_ms.reset();
            if (k == JsonKind::object)
                member.for_each_member([&](std::string_view tk, const V& t) {
                    if (tk != "created") return;
                    m.created_ms.reset();
                    if (t.kind() == JsonKind::unsigned_integer && t.unsigned_value() <= uint64_t(INT64_MAX))
                        m.created_ms = int64_t(t.unsigned_value());
                });
        }
    });
    return m;
}

}  // namespace ledgerlark::local_usage
