#include "local_usage/reference/reference_readers.hpp"

#include <sqlite3.h>

#include <algorithm>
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

std::optional<Usage> usage_block(const json* v) {
    const json* r = record(v);
    if (!r) return std::nullopt;
    static const char* names[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                  "cache_read_input_tokens"};
    Usage u;
    for (size_t i = 0; i < 4; ++i) u.c[i] = counter(member(*r, 4, i, names[i]));
    return u;
}

std::optional<json> parse_line(std::string_view line) {
    if (starts_with_bom(line)) return std::nullopt;
    json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// Whole file, or nothing when it cannot be read or is not UTF-8.
std::optional<std::vector<std::string_view>> file_lines(const fs::path& path, std::string& storage) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    storage = ss.str();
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

LookbackUsage codex_usage(const fs::path& sessions_dir, int64_t cutoff_ms, bool api_key_mode, uint32_t window_days) {
    uint64_t in_total = 0, out_total = 0;
    for (const auto& path : regular_files(sessions_dir)) {
        if (!path.filename().string().starts_with("rollout-")) continue;
        std::error_code ec;
        const auto mtime = fs::last_write_time(path, ec);
        if (!ec) {
            const auto sys = std::chrono::file_clock::to_sys(mtime);
            const auto ms = std::chrono::floor<std::chrono::milliseconds>(sys.time_since_epoch()).count();
            if (ms >= 0 && ms < cutoff_ms) continue;
        }
        std::string storage;
        const auto lines = file_lines(path, storage);
        if (!lines) continue;
        uint64_t base = 0, file_in = 0, file_out = 0;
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
                if (type != "event_msg" || !payload || ptype != "token_count") continue;
                if (ts) {
                    const auto t = parse_log_timestamp_ms(*ts);
                    if (t && *t >= 1 && *t < cutoff_ms) {
                        if (total) base = total->c[4];
                        continue;
                    }
                }
                if (!has_info) continue;
                const auto u = last ? last : total;
                if (!u) continue;
                const uint64_t cum = total ? total->c[4] : u->c[4];
                const uint64_t delta = cum > base ? cum - base : 0;
                if (delta == 0 && u->c[4] == 0) {
                    base = cum;
                    continue;
                }
                // cached_input_tokens are part of input_tokens, reasoning of output.
                const uint64_t in = u->c[0];
                const uint64_t out = u->c[2];
                if (in != 0 || out != 0) {
                    file_in = sat_add(file_in, in);
                    file_out = sat_add(file_out, out);
                } else {
                    file_in = sat_add(file_in, delta);
                }
                base = cum;
            } catch (const Unreadable&) {
            }
        }
        in_total = sat_add(in_total, file_in);
        out_total = sat_add(out_total, file_out);
    }
    auto u = finish(in_total, out_total, window_days);
    if (api_key_mode) u.cost_usd = double(u.input_tokens) / 1e6 * 2 + double(u.output_tokens) / 1e6 * 8;
    return u;
}

// The ids of a response when the line has both as texts; anything else, or the
// array form, is no id.
std::optional<std::pair<std::string, std::string>> response_ids(const json& line) {
    if (!line.is_object()) return std::nullopt;
    const auto req = line.find("requestId");
    const auto msg = line.find("message");
    if (req == line.end() || !req->is_string() || msg == line.end() || !msg->is_object()) return std::nullopt;
    const auto id = msg->find("id");
    if (id == msg->end() || !id->is_string()) return std::nullopt;
    return std::pair{id->get<std::string>(), req->get<std::string>()};
}

LookbackUsage claude_usage(const fs::path& projects_dir, int64_t cutoff_ms, uint32_t window_days) {
    uint64_t in_total = 0, out_total = 0;
    // One entry per response over the whole scan: the largest input and output
    // any of its counted lines gives.
    std::map<std::pair<std::string, std::string>, std::pair<uint64_t, uint64_t>> responses;
    for (const auto& path : regular_files(projects_dir)) {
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
                const auto top_usage = usage_block(member(*j, 4, 3, "usage"));
                std::optional<std::string> role;
                std::optional<Usage> message_usage;
                if (message) {
                    role = text(member(*message, 2, 0, "role"));
                    message_usage = usage_block(member(*message, 2, 1, "usage"));
                }
                if (!ts) continue;
                const auto t = parse_log_timestamp_ms(*ts);
                if (!t || *t <= 0 || *t < cutoff_ms) continue;
                std::optional<Usage> block;
                if (top_usage)
                    block = top_usage;
                else if (type == "assistant")
                    block = message_usage;
                else if (role == "assistant")
                    block = message_usage;
                if (!block) continue;
                const uint64_t in = sat_add(sat_add(block->c[0], block->c[2]), block->c[3]);
                const uint64_t out = block->c[1];
                if (in == 0 && out == 0) continue;
                if (auto ids = response_ids(*j)) {
                    file_responses.push_back({std::move(*ids), {in, out}});
                    continue;
                }
                file_in = sat_add(file_in, in);
                file_out = sat_add(file_out, out);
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

LookbackUsage opencode_usage(const fs::path& db_path, int64_t cutoff_ms, uint32_t window_days) {
    LookbackUsage u;
    u.window_days = window_days;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return u;
    }
    sqlite3_stmt* stmt = nullptr;
    double cost = 0, zen = 0;
    bool failed = sqlite3_prepare_v2(db, "SELECT data FROM message WHERE time_created >= ?1", -1, &stmt, nullptr) !=
                  SQLITE_OK;
    if (!failed) sqlite3_bind_int64(stmt, 1, cutoff_ms);
    while (!failed) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_TEXT) {
            failed = true;
            break;
        }
        const std::string data(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                               size_t(sqlite3_column_bytes(stmt, 0)));
        if (!platform::is_valid_utf8(data)) {
            failed = true;
            break;
        }
        const auto j = parse_line(data);
        if (!j || !j->is_object()) continue;
        const auto role = j->find("role");
        const auto c = j->find("cost");
        if (role == j->end() || !role->is_string() || *role != "assistant") continue;
        if (c == j->end() || !c->is_number() || !(c->get<double>() > 0)) continue;
        cost += c->get<double>();
        const auto provider = j->find("providerID");
        if (provider != j->end() && provider->is_string() && *provider == "opencode") zen += c->get<double>();
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!failed) {
        u.cost_usd = cost;
        u.cost_zen = zen;
    }
    return u;
}

}  // namespace ledgerlark::local_usage::reference
