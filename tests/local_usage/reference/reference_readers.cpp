#include "local_usage/reference/reference_readers.hpp"

#include <sqlite3.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "local_usage/line_text.hpp"
#include "platform/core/utf8.hpp"
#include "prices/price_list.hpp"

namespace ledgerlark::local_usage::reference {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Unreadable {};

uint64_t sat_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }

// The member at `index` / `name` of a record given as an object or an array.
const json* member(const json& record, size_t count, size_t index, const char* name) {
    if (record.is_object()) {
        auto it = record.find(name);
        return it == record.end() ? nullptr : &*it;
    }
    if (record.size() > count) throw Unreadable{};
    return index < record.size() ? &record[index] : nullptr;
}

const json* record(const json* v) {
    if (!v || v->is_null()) return nullptr;
    if (!v->is_object() && !v->is_array()) throw Unreadable{};
    return v;
}

std::optional<std::string> text(const json* v) {
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw Unreadable{};
    return v->get<std::string>();
}

uint64_t counter(const json* v) {
    if (!v) return 0;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    if (v->is_number_integer() && v->get<int64_t>() >= 0) return uint64_t(v->get<int64_t>());
    throw Unreadable{};
}

struct Usage {
    uint64_t c[5] = {};
};

std::optional<Usage> token_usage(const json* v) {
    const json* r = record(v);
    if (!r) return std::nullopt;
    static const char* names[] = {"input_tokens", "cached_input_tokens", "output_tokens", "reasoning_output_tokens",
                                  "total_tokens"};
    Usage u;
    for (size_t i = 0; i < 5; ++i) u.c[i] = counter(member(*r, 5, i, names[i]));
    return u;
}

// Claude Code's block: a count written as null is 0.
std::optional<Usage> usage_block(const json* v) {
    const json* r = record(v);
    if (!r) return std::nullopt;
    static const char* names[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                  "cache_read_input_tokens"};
    Usage u;
    for (size_t i = 0; i < 4; ++i) {
        const json* c = member(*r, 4, i, names[i]);
        u.c[i] = c && c->is_null() ? 0 : counter(c);
    }
    return u;
}

std::optional<json> parse_line(std::string_view line) {
    if (starts_with_bom(line)) return std::nullopt;
    json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// A zstd file's whole text at once (one frame, its size as it states it), or nothing.
std::optional<std::string> zstd_text(const std::string& packed) {
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return std::nullopt;
    std::string text(size_t(size), '\0');
    const size_t n = ZSTD_decompress(text.data(), text.size(), packed.data(), packed.size());
    if (ZSTD_isError(n) || n != text.size()) return std::nullopt;
    return text;
}

// Whole file (decoded when its name ends in .zst), or nothing when it cannot be
// read or is not UTF-8.
std::optional<std::vector<std::string_view>> file_lines(const fs::path& path, std::string& storage) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    storage = ss.str();
    if (path.string().ends_with(".zst")) {
        auto text = zstd_text(storage);
        if (!text) return std::nullopt;
        storage = std::move(*text);
    }
    if (!platform::is_valid_utf8(storage)) return std::nullopt;
    std::vector<std::string_view> lines;
    std::string_view rest = storage;
    while (true) {
        const size_t nl = rest.find('\n');
        const auto t = trim_line(rest.substr(0, nl));
        if (!t.empty()) lines.push_back(t);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return lines;
}

std::vector<fs::path> regular_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        out.push_back(it->path());
    }
    return out;
}

LookbackUsage finish(uint64_t in, uint64_t out, uint32_t window_days) {
    LookbackUsage u;
    u.input_tokens = in;
    u.output_tokens = out;
    u.total_tokens = sat_add(in, out);
    u.window_days = window_days;
    return u;
}

}  // namespace

namespace {

bool mtime_before(const fs::path& path, int64_t cutoff_ms) {
    std::error_code ec;
    const auto mtime = fs::last_write_time(path, ec);
    if (ec) return false;
    const auto sys = std::chrono::file_clock::to_sys(mtime);
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    return ms >= 0 && ms < cutoff_ms;
}

uint64_t size_of(const Usage& u) { return u.c[4] ? u.c[4] : sat_add(u.c[0], u.c[2]); }

// The lenient extras of a payload object: the model of a turn_context and
// whether session_meta's source names a spawned subagent.
std::optional<std::string> payload_model(const json& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto m = payload.find("model");
    if (m == payload.end() || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

// Whether session_meta names the session it was forked from.
bool payload_forked(const json& payload) {
    if (!payload.is_object()) return false;
    const auto f = payload.find("forked_from_id");
    return f != payload.end() && f->is_string();
}

bool only_total(const Usage& u) { return u.c[0] == 0 && u.c[1] == 0 && u.c[2] == 0 && u.c[3] == 0; }

bool payload_spawned(const json& payload) {
    if (!payload.is_object()) return false;
    const auto source = payload.find("source");
    if (source == payload.end() || !source->is_object()) return false;
    const auto sub = source->find("subagent");
    return sub != source->end() && sub->is_object() && sub->contains("thread_spawn");
}

// A lenient member of an object: a text, a non-negative integer, a usage record,
// or absent for anything else.
std::optional<std::string> lenient_text(const json& o, const char* name) {
    if (!o.is_object()) return std::nullopt;
    const auto it = o.find(name);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
std::optional<uint64_t> lenient_count(const json& o, const char* name) {
    if (!o.is_object()) return std::nullopt;
    const auto it = o.find(name);
    if (it == o.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return uint64_t(it->get<int64_t>());
    return std::nullopt;
}
std::optional<Usage> lenient_usage(const json& o, const char* name) {
    if (!o.is_object()) return std::nullopt;
    const auto it = o.find(name);
    if (it == o.end()) return std::nullopt;
    try {
        return token_usage(&*it);
    } catch (const Unreadable&) {
        return std::nullopt;
    }
}

// A turn's model (its newest row, or a number after the list), its time and its
// request's own input, which decide the row and rate it is priced at.
struct Turn {
    uint64_t in = 0, out = 0, cached = 0;
    size_t price = 0;
    int64_t time = INT64_MAX;
    uint64_t request_in = 0;
};

using TurnKey = std::pair<std::string, std::vector<uint64_t>>;

// A token_usage_record's key: its thread (the record's, else the file's own) and
// its response (the host key, else the response id); without either, its time
// and figures. The figure lists differ in length from an event's (13).
TurnKey record_key(const json& payload, const std::optional<std::string>& ts, const std::optional<std::string>& own) {
    auto thread = lenient_text(payload, "thread_id");
    if (!thread) thread = own;
    const std::string scope = (thread ? "1" : "0") + thread.value_or("") + std::string(1, '\0');
    for (const auto& [name, kind] : {std::pair{"response_key", 1}, std::pair{"response_id", 2}})
        if (auto key = lenient_text(payload, name); key && !key->empty()) return {scope + *key, {uint64_t(kind)}};
    std::vector<uint64_t> f{3};
    for (const char* name : {"usage", "thread_token_usage"}) {
        const auto u = lenient_usage(payload, name);
        f.push_back(u.has_value());
        for (int i = 0; i < 5; ++i) f.push_back(u ? u->c[i] : 0);
    }
    return {scope + ts.value_or(""), f};
}

}  // namespace

LookbackUsage codex_usage(const fs::path& codex_home, int64_t cutoff_ms, bool api_key_mode, uint32_t window_days) {
    const auto& price_list = prices::bundled_prices().openai;
    // A model without a price takes a number after the list's entries.
    std::vector<std::string> unpriced;
    const auto price_index = [&](std::string_view model) -> size_t {
        if (const auto* e = prices::find_model_price(price_list, model)) return size_t(e - price_list.data());
        auto it = std::find(unpriced.begin(), unpriced.end(), model);
        if (it == unpriced.end()) it = unpriced.insert(it, std::string(model));
        return price_list.size() + size_t(it - unpriced.begin());
    };
    std::vector<fs::path> files;
    for (const auto& path : regular_files(codex_home / "sessions"))
        if (path.filename().string().starts_with("rollout-") && !mtime_before(path, cutoff_ms)) files.push_back(path);
    std::error_code ec;
    for (fs::directory_iterator it(codex_home / "archived_sessions", ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (it->is_symlink(ec) || !it->is_regular_file(ec) || !(name.ends_with(".jsonl") || name.ends_with(".jsonl.zst")) ||
            name.front() == '.')
            continue;
        if (!mtime_before(it->path(), cutoff_ms)) files.push_back(it->path());
    }
    // Every counted turn once over the scan, keyed by its time and every figure.
    std::map<TurnKey, Turn> turns;
    for (const auto& path : files) {
        std::string storage;
        const auto lines = file_lines(path, storage);
        if (!lines) continue;
        std::optional<Usage> prev;
        // A file that starts with another session's history (a subagent's, a
        // fork's): with a start ordinal, the lines before it are the copy (a line
        // without an ordinal goes with the one before); otherwise the copy ends at
        // the file's first record of its own thread, and until one comes, at the
        // first line stamped more than a second after the batch's latest line.
        bool seen_meta = false, replaying = false, timed = false, ledger = false;
        std::optional<int64_t> replay_last;
        std::optional<uint64_t> start_ordinal;
        std::optional<std::string> own_thread;
        const auto in_replay = [&](std::optional<uint64_t> ordinal, const std::optional<int64_t>& t) {
            if (start_ordinal) {
                if (ordinal) replaying = *ordinal < *start_ordinal;
                return replaying;
            }
            if (!replaying || !t) return false;
            if (replay_last && *t - *replay_last > 1000) {
                replaying = false;
                return false;
            }
            replay_last = replay_last ? std::max(*replay_last, *t) : *t;
            return true;
        };
        size_t price = price_index("gpt-5");
        std::vector<std::pair<TurnKey, Turn>> file_turns;
        for (auto line : *lines) {
            const auto j = parse_line(line);
            if (!j) continue;
            try {
                if (!j->is_object() && !j->is_array()) throw Unreadable{};
                const auto ts = text(member(*j, 3, 0, "timestamp"));
                const auto type = text(member(*j, 3, 1, "type"));
                const json* payload = record(member(*j, 3, 2, "payload"));
                std::optional<std::string> ptype;
                std::optional<Usage> total, last;
                bool has_info = false;
                if (payload) {
                    ptype = text(member(*payload, 2, 0, "type"));
                    if (const json* info = record(member(*payload, 2, 1, "info"))) {
                        has_info = true;
                        total = token_usage(member(*info, 2, 0, "total_token_usage"));
                        last = token_usage(member(*info, 2, 1, "last_token_usage"));
                    }
                }
                if (!payload) continue;
                std::optional<int64_t> t;
                if (ts) t = parse_log_timestamp_ms(*ts);
                const auto ordinal = lenient_count(*j, "ordinal");
                if (type == "session_meta") {
                    if (!seen_meta) {
                        seen_meta = true;
                        own_thread = lenient_text(*payload, "id");
                        start_ordinal = lenient_count(*payload, "subagent_history_start_ordinal");
                        if (start_ordinal) {
                            replaying = true;
                        } else {
                            timed = replaying = payload_spawned(*payload) || payload_forked(*payload);
                            if (replaying && t) replay_last = *t;
                        }
                    } else {
                        in_replay(ordinal, t);
                    }
                    continue;
                }
                if (type == "turn_context") {
                    if (auto m = payload_model(*payload)) price = price_index(*m);
                    in_replay(ordinal, t);
                    continue;
                }
                if (type == "token_usage_record") {
                    const auto usage = lenient_usage(*payload, "usage");
                    if (!usage) continue;
                    const bool copied = in_replay(ordinal, t) && start_ordinal;
                    const auto thread = lenient_text(*payload, "thread_id");
                    if (copied || (thread && own_thread && *thread != *own_thread)) continue;
                    // The first own record of a file copied without an ordinal:
                    // what the time rule counted before it was copied history.
                    if (timed && !ledger) file_turns.clear();
                    replaying = false;
                    ledger = true;
                    if (t && *t >= 1 && *t < cutoff_ms) continue;
                    const int64_t time = t && *t >= 1 ? *t : INT64_MAX;
                    Turn turn{usage->c[0], usage->c[2], std::min(usage->c[1], usage->c[0]), price, time, usage->c[0]};
                    if (turn.in == 0 && turn.out == 0) turn = {usage->c[4], 0, 0, price, time, usage->c[0]};
                    if (turn.in == 0 && turn.out == 0) continue;
                    file_turns.push_back({record_key(*payload, ts, own_thread), turn});
                    continue;
                }
                if (type != "event_msg" || ptype != "token_count" || !has_info) continue;
                // The replayed history, a mirror of the file's records, and the
                // event of a context-window error (total set to the window, last
                // usage to the gap, nothing else).
                const bool fill = total && last && only_total(*total) && only_total(*last) && total->c[4] > 0;
                if (in_replay(ordinal, t) || ledger || fill) {
                    if (total) prev = total;
                    continue;
                }
                if (t && *t >= 1 && *t < cutoff_ms) {  // before the window: the baseline only
                    if (total) prev = total;
                    continue;
                }
                std::optional<Usage> use;
                if (total) {
                    if (!prev) {
                        use = total;
                    } else if (size_of(*total) > size_of(*prev)) {
                        Usage g;
                        for (int i = 0; i < 5; ++i) g.c[i] = total->c[i] > prev->c[i] ? total->c[i] - prev->c[i] : 0;
                        use = g;
                    } else if (size_of(*total) < size_of(*prev)) {
                        use = last ? last : total;
                    }
                    prev = total;
                } else {
                    use = last;
                }
                if (!use) continue;
                // The request's own input: the event's last usage; without one it
                // is unknown, and the short-context rate holds.
                const uint64_t request_in = last ? last->c[0] : 0;
                const int64_t time = t && *t >= 1 ? *t : INT64_MAX;
                Turn turn{use->c[0], use->c[2], std::min(use->c[1], use->c[0]), price, time, request_in};
                if (turn.in == 0 && turn.out == 0) turn = {use->c[4], 0, 0, price, time, request_in};
                if (turn.in == 0 && turn.out == 0) continue;
                std::vector<uint64_t> figures{ts.has_value()};
                for (const auto* u : {&total, &last}) {
                    figures.push_back(u->has_value());
                    for (int i = 0; i < 5; ++i) figures.push_back(*u ? (**u).c[i] : 0);
                }
                file_turns.push_back({{ts.value_or(""), figures}, turn});
            } catch (const Unreadable&) {
            }
        }
        for (auto& [key, turn] : file_turns) {
            auto [it, fresh] = turns.try_emplace(key, turn);
            if (fresh) continue;
            auto& t = it->second;
            t = {std::max(t.in, turn.in), std::max(t.out, turn.out), std::max(t.cached, turn.cached),
                 std::max(t.price, turn.price), t.time, std::max(t.request_in, turn.request_in)};
        }
    }
    uint64_t in_total = 0, out_total = 0;
    // Per row: uncached, cached and output at the short rates, then at the long.
    std::vector<std::array<uint64_t, 6>> per_price(price_list.size() + unpriced.size());
    for (const auto& [key, t] : turns) {
        in_total = sat_add(in_total, t.in);
        out_total = sat_add(out_total, t.out);
        size_t slot = t.price;
        bool long_context = false;
        if (slot < price_list.size()) {  // the row of the turn's day
            const auto* row = prices::price_at(price_list, price_list[slot].model_id, t.time);
            slot = size_t(row - price_list.data());
            long_context = row->long_context && t.request_in > row->long_context->above_input_tokens;
        }
        auto* p = per_price[slot].data() + (long_context ? 3 : 0);
        p[0] = sat_add(p[0], t.in - t.cached);
        p[1] = sat_add(p[1], t.cached);
        p[2] = sat_add(p[2], t.out);
    }
    auto u = finish(in_total, out_total, window_days);
    if (api_key_mode) {
        for (size_t i = 0; i < price_list.size(); ++i) {
            const auto& e = price_list[i];
            u.cost_usd += (double(per_price[i][0]) * e.input_per_mtok + double(per_price[i][1]) * e.cached_input_price() +
                           double(per_price[i][2]) * e.output_per_mtok) / 1'000'000;
            if (const auto& l = e.long_context)
                u.cost_usd += (double(per_price[i][3]) * l->input_per_mtok + double(per_price[i][4]) * l->cached_input_per_mtok +
                               double(per_price[i][5]) * l->output_per_mtok) / 1'000'000;
        }
        // Counted, not priced: most tokens first.
        for (size_t k = 0; k < unpriced.size(); ++k) {
            const auto& p = per_price[price_list.size() + k];
            const uint64_t tokens = sat_add(sat_add(p[0], p[1]), p[2]);  // a model without a price has no long rate
            if (tokens > 0) u.unpriced.push_back({unpriced[k], tokens});
        }
        std::sort(u.unpriced.begin(), u.unpriced.end(), [](const auto& a, const auto& b) {
            return a.tokens != b.tokens ? a.tokens > b.tokens : a.model < b.model;
        });
    }
    return u;
}

// The response a line belongs to: its message id when that is a text that is
// not empty, whatever the request id; an empty message id with a request id: the
// pair; anything else, or the array form, is no id.
std::optional<std::pair<std::string, std::string>> response_ids(const json& line) {
    if (!line.is_object()) return std::nullopt;
    const auto msg = line.find("message");
    if (msg == line.end() || !msg->is_object()) return std::nullopt;
    const auto id = msg->find("id");
    if (id == msg->end() || !id->is_string()) return std::nullopt;
    if (!id->get<std::string>().empty()) return std::pair{id->get<std::string>(), std::string()};
    const auto req = line.find("requestId");
    if (req == line.end() || !req->is_string()) return std::nullopt;
    return std::pair{std::string(), req->get<std::string>()};
}

// The advisor_message entries of a usage block's iterations, summed by model
// (an absent model as "\x01"): input + cache creation + cache read, and output.
// Entries and counts of another kind are passed over.
std::map<std::string, std::pair<uint64_t, uint64_t>> advisor_calls(const json& usage) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    if (!usage.is_object()) return out;
    const auto its = usage.find("iterations");
    if (its == usage.end() || !its->is_array()) return out;
    for (const auto& it : *its) {
        if (!it.is_object() || lenient_text(it, "type") != "advisor_message") continue;
        auto& [in, o] = out[lenient_text(it, "model").value_or("\x01")];
        for (const char* name : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"})
            in = sat_add(in, lenient_count(it, name).value_or(0));
        o = sat_add(o, lenient_count(it, "output_tokens").value_or(0));
    }
    return out;
}

LookbackUsage claude_usage(const std::vector<fs::path>& projects_dirs, int64_t cutoff_ms, uint32_t window_days) {
    uint64_t in_total = 0, out_total = 0;
    // One entry per response over the whole scan: the largest input and output
    // any of its counted lines gives.
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> responses;
    std::vector<fs::path> files;
    for (const auto& dir : projects_dirs)
        for (auto& f : regular_files(dir)) files.push_back(std::move(f));
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        const size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
        std::string storage;
        const auto lines = file_lines(path, storage);
        if (!lines) continue;
        uint64_t file_in = 0, file_out = 0;
        std::vector<std::pair<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>>> file_responses;
        for (auto line : *lines) {
            const auto j = parse_line(line);
            if (!j) continue;
            try {
                if (!j->is_object() && !j->is_array()) throw Unreadable{};
                const auto type = text(member(*j, 4, 0, "type"));
                const auto ts = text(member(*j, 4, 1, "timestamp"));
                const json* message = record(member(*j, 4, 2, "message"));
                const json* top_json = member(*j, 4, 3, "usage");
                const auto top_usage = usage_block(top_json);
                std::optional<std::string> role;
                std::optional<Usage> message_usage;
                const json* message_json = nullptr;
                if (message) {
                    role = text(member(*message, 2, 0, "role"));
                    message_json = member(*message, 2, 1, "usage");
                    message_usage = usage_block(message_json);
                }
                if (!ts) continue;
                const auto t = parse_log_timestamp_ms(*ts);
                if (!t || *t <= 0 || *t < cutoff_ms) continue;
                std::optional<Usage> block;
                const json* block_json = nullptr;
                if (top_usage)
                    block = top_usage, block_json = top_json;
                else if (type == "assistant" || role == "assistant")
                    block = message_usage, block_json = message_json;
                if (!block) continue;
                const auto ids = response_ids(*j);
                // What was counted: the response's own counts under its ids, and
                // each advisor model's calls within it under ids of their own.
                const auto count = [&](std::optional<std::pair<std::string, std::string>> key, uint64_t in,
                                       uint64_t out) {
                    if (in == 0 && out == 0) return;
                    if (key) {
                        file_responses.push_back({std::move(*key), {in, out}});
                        return;
                    }
                    file_in = sat_add(file_in, in);
                    file_out = sat_add(file_out, out);
                };
                for (const auto& [model, tokens] : advisor_calls(*block_json)) {
                    auto key = ids;
                    if (key) key->first += std::string(1, '\0') + "advisor" + std::string(1, '\0') + model;
                    count(key, tokens.first, tokens.second);
                }
                count(ids, sat_add(sat_add(block->c[0], block->c[2]), block->c[3]), block->c[1]);
            } catch (const Unreadable&) {
            }
        }
        in_total = sat_add(in_total, file_in);
        out_total = sat_add(out_total, file_out);
        for (auto& [ids, tokens] : file_responses) {
            auto [it, fresh] = responses.try_emplace(ids, tokens);
            if (!fresh) it->second = {std::max(it->second.first, tokens.first), std::max(it->second.second, tokens.second)};
        }
    }
    for (const auto& [ids, tokens] : responses) {
        in_total = sat_add(in_total, tokens.first);
        out_total = sat_add(out_total, tokens.second);
    }
    return finish(in_total, out_total, window_days);
}

namespace {

uint64_t lenient(const json& o, const char* name) {
    const auto it = o.find(name);
    if (it == o.end()) return 0;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return uint64_t(it->get<int64_t>());
    return 0;
}

struct OpencodeSums {
    uint64_t in = 0, out = 0;
    double cost = 0, zen = 0;
};

// One message: assistant messages count their tokens, and their cost when above 0.
// `assistant`: the row says so itself (OpenCode 2's type column), its data names
// no role; the provider is then under model.
void opencode_message(const json& j, std::optional<int64_t> cutoff_ms, OpencodeSums& s, bool assistant = false) {
    if (!j.is_object()) return;
    const auto role = j.find("role");
    if (!assistant && (role == j.end() || !role->is_string() || *role != "assistant")) return;
    if (cutoff_ms) {
        const auto time = j.find("time");
        if (time == j.end() || !time->is_object()) return;
        const auto created = time->find("created");
        if (created == time->end() || !created->is_number_integer() || created->get<int64_t>() < *cutoff_ms) return;
    }
    if (const auto tokens = j.find("tokens"); tokens != j.end() && tokens->is_object()) {
        uint64_t cache_read = 0, cache_write = 0;
        if (const auto cache = tokens->find("cache"); cache != tokens->end() && cache->is_object())
            cache_read = lenient(*cache, "read"), cache_write = lenient(*cache, "write");
        s.in = sat_add(s.in, sat_add(sat_add(lenient(*tokens, "input"), cache_read), cache_write));
        s.out = sat_add(s.out, sat_add(lenient(*tokens, "output"), lenient(*tokens, "reasoning")));
    }
    const auto c = j.find("cost");
    if (c == j.end() || !c->is_number() || !(c->get<double>() > 0)) return;
    s.cost += c->get<double>();
    const json* provider = j.contains("providerID") ? &j["providerID"] : nullptr;
    if (const auto model = j.find("model"); model != j.end() && model->is_object() && model->contains("providerID"))
        provider = &(*model)["providerID"];
    if (provider && provider->is_string() && *provider == "opencode") s.zen += c->get<double>();
}

// One row of a message table, as stored.
struct OpencodeRow {
    std::string id, session, type;
    int64_t seq = 0, created = 0;
    bool text = false;
    std::string data;
};

// Every row of `sql`: id, session, created, data, and for OpenCode 2 type and seq.
// Nothing when the query fails.
std::optional<std::vector<OpencodeRow>> opencode_rows(sqlite3* db, const std::string& sql, int64_t cutoff_ms,
                                                      bool v2) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::nullopt;
    }
    sqlite3_bind_int64(stmt, 1, cutoff_ms);
    const auto column = [&](int i) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return std::string(t ? t : "", size_t(sqlite3_column_bytes(stmt, i)));
    };
    std::vector<OpencodeRow> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        OpencodeRow r;
        r.id = column(0);
        r.session = column(1);
        r.created = sqlite3_column_int64(stmt, 2);
        r.text = sqlite3_column_type(stmt, 3) == SQLITE_TEXT;
        r.data = column(3);
        if (v2) r.type = column(4), r.seq = sqlite3_column_int64(stmt, 5);
        rows.push_back(std::move(r));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return std::nullopt;
    return rows;
}

bool sqlite_has(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    bool found = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return found;
}

// One database, or nothing when it fails anywhere. OpenCode 2 keeps its messages
// in session_message; a 1.x message found there under its own id, a fork's copy
// ("<event>_<seq>" in a session naming a parent) and a copy of a 1.x message the
// 1.x table still holds (an evt_legacy_backfill_m_ id, in the same session,
// created in the same millisecond as an assistant message there) count nothing.
std::optional<OpencodeSums> opencode_database(const fs::path& db_path, int64_t cutoff_ms) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    const auto table = [&](const char* name) {
        return sqlite_has(db, std::string("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '") + name + "'");
    };
    const bool v2 = table("session_message");
    const bool v1 = table("message") || !v2;
    std::optional<std::vector<OpencodeRow>> old_rows = std::vector<OpencodeRow>{}, new_rows = old_rows, all_v2 = old_rows;
    if (v1) old_rows = opencode_rows(db, "SELECT id, session_id, time_created, data FROM message WHERE time_created >= ?1", cutoff_ms, false);
    if (v2) {
        new_rows = opencode_rows(
            db, "SELECT id, session_id, time_created, data, type, seq FROM session_message WHERE time_created >= ?1",
            cutoff_ms, true);
        all_v2 = opencode_rows(db, "SELECT id, session_id, time_created, NULL, type, seq FROM session_message", 0, true);
    }
    std::vector<std::string> forked;
    for (const char* sessions : {"session_v2", "session"}) {
        if (!v2 || !table(sessions) ||
            !sqlite_has(db, std::string("SELECT 1 FROM pragma_table_info('") + sessions + "') WHERE name = 'fork_session_id'"))
            continue;
        if (auto f = opencode_rows(db, std::string("SELECT id, id, 0, NULL FROM ") + sessions + " WHERE fork_session_id IS NOT NULL", 0, false))
            for (const auto& r : *f) forked.push_back(r.id);
        break;
    }
    sqlite3_close(db);
    if (!old_rows || !new_rows || !all_v2) return std::nullopt;

    const auto valid = [](const OpencodeRow& r) { return r.text && platform::is_valid_utf8(r.data); };
    OpencodeSums s;
    std::vector<std::pair<std::string, int64_t>> old_assistants;  // session, time_created
    for (const auto& r : *old_rows) {
        if (const auto j = parse_line(r.data); j && j->is_object() && j->value("role", json()) == "assistant")
            old_assistants.emplace_back(r.session, r.created);
        const bool imported = std::any_of(all_v2->begin(), all_v2->end(), [&](const OpencodeRow& n) { return n.id == r.id; });
        if (imported) continue;
        if (!valid(r)) return std::nullopt;
        if (const auto j = parse_line(r.data)) opencode_message(*j, std::nullopt, s);
    }
    for (const auto& r : *new_rows) {
        if (r.type != "assistant") continue;
        const bool fork_copy = std::find(forked.begin(), forked.end(), r.session) != forked.end() &&
                               r.id.ends_with("_" + std::to_string(r.seq));
        const bool held_copy =
            r.id.starts_with("evt_legacy_backfill_m_") &&
            std::find(old_assistants.begin(), old_assistants.end(), std::pair{r.session, r.created}) != old_assistants.end();
        if (fork_copy || held_copy) continue;
        if (!valid(r)) return std::nullopt;
        if (const auto j = parse_line(r.data)) opencode_message(*j, std::nullopt, s, true);
    }
    return s;
}

}  // namespace

LookbackUsage opencode_usage(const std::vector<fs::path>& databases, const fs::path& messages_dir, int64_t cutoff_ms,
                             uint32_t window_days) {
    OpencodeSums total;
    if (databases.empty() && !messages_dir.empty()) {
        std::vector<fs::path> files;
        for (const auto& f : regular_files(messages_dir))
            if (f.extension() == ".json" && f.filename().string().front() != '.') files.push_back(f);
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::string storage;
            std::ifstream in(f, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            storage = ss.str();
            if (!in || !platform::is_valid_utf8(storage)) continue;
            if (const auto j = parse_line(trim_line(storage))) opencode_message(*j, cutoff_ms, total);
        }
    }
    for (const auto& path : databases) {
        const auto s = opencode_database(path, cutoff_ms);
        if (!s) continue;
        total.in = sat_add(total.in, s->in);
        total.out = sat_add(total.out, s->out);
        total.cost += s->cost;
        total.zen += s->zen;
    }
    auto u = finish(total.in, total.out, window_days);
    u.cost_usd = total.cost;
    u.cost_zen = total.zen;
    return u;
}

}  // namespace ledgerlark::local_usage::reference
