#include "support/fake_home.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "support/files.hpp"

namespace ledgerlark::test {
namespace {

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6) out.push_back(kAlphabet[(bits >> (count -= 6)) & 63]);
    }
    if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
    return out;
}

}  // namespace

FakeHome::FakeHome(Path path) : home_(root_ / "home") {
    std::filesystem::create_directories(home_);
    env_->set("HOME", home_.string());
    if (path == Path::programs) {
        std::filesystem::create_directories(bin());
        env_->set("PATH", bin().string());
    }
}

void FakeHome::vars(std::initializer_list<std::pair<std::string, std::string>> list) {
    for (const auto& [k, v] : list) env_->set(k, v);
}

std::filesystem::path FakeHome::write(std::string_view rel, std::string_view text) const {
    auto p = path(rel);
    write_file(p, text);
    return p;
}

void FakeHome::mkdir(std::string_view rel) const { std::filesystem::create_directories(path(rel)); }

void FakeHome::symlink(std::string_view target, std::string_view rel) const {
    std::filesystem::create_directories(path(rel).parent_path());
    std::filesystem::create_directory_symlink(target, path(rel));
}

void FakeHome::fifo(std::string_view rel) const {
    std::filesystem::create_directories(path(rel).parent_path());
    if (::mkfifo(path(rel).c_str(), 0600) != 0)
        throw std::runtime_error("cannot make the fifo " + path(rel).string() + ": " + std::strerror(errno));
}

std::set<std::string> FakeHome::entries(std::string_view rel) const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path(rel))) names.insert(e.path().filename().string());
    return names;
}

void FakeHome::program(std::string_view name, std::string_view body) const {
    write_script(bin() / name, "REC='" + root_.path().string() + "'\nFAKE_HOME='" + home_.string() + "'\n" +
                                   std::string(body));
}

void FakeHome::codex_auth(std::string_view text) const { write(".codex/auth.json", text); }

void FakeHome::codex_api_key(std::string_view key) const {
    codex_auth(R"({"auth_mode": "apikey", "OPENAI_API_KEY": ")" + std::string(key) + "\"}");
}

void FakeHome::codex_plan(std::string_view claims) const {
    std::string tokens = R"({"auth_mode": "chatgpt", "tokens": {"access_token": "at-1")";
    if (!claims.empty()) tokens += R"(, "id_token": "eyJhbGciOiJSUzI1NiJ9.)" + base64url(claims) + R"(.sig")";
    codex_auth(tokens + "}}");
}

void FakeHome::codex_config(std::string_view text) const { write(".codex/config.toml", text); }

std::filesystem::path FakeHome::codex_session(std::string_view rel, std::string_view content) const {
    return write(".codex/sessions/" + std::string(rel), content);
}

void FakeHome::codex_sessions() const { codex_session("2025/06/01/rollout-2025-06-01T10-00-00.jsonl", "{}\n"); }

void FakeHome::claude_credentials(std::string_view text) const { write(".claude/.credentials.json", text); }

void FakeHome::claude_token(std::string_view token) const {
    claude_credentials(R"({"claudeAiOauth": {"accessToken": ")" + std::string(token) +
                       R"(", "refreshToken": "rt", "expiresAt": 1}})");
}

void FakeHome::claude_settings(std::string_view text) const { write(".claude/settings.json", text); }

std::filesystem::path FakeHome::claude_log(std::string_view rel, std::string_view content) const {
    return write(".claude/projects/" + std::string(rel), content);
}

void FakeHome::cursor_token(std::string_view token) const {
    const auto file = path(kCursorStateDb);
    std::filesystem::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot make " + file.string());
    }
    sqlite3_stmt* insert = nullptr;
    const bool ok =
        sqlite3_exec(db, "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);", nullptr, nullptr,
                     nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', ?)", -1, &insert, nullptr) ==
            SQLITE_OK &&
        sqlite3_bind_text(insert, 1, token.data(), static_cast<int>(token.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(insert) == SQLITE_DONE;
    const std::string error = sqlite3_errmsg(db);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    if (!ok) throw std::runtime_error("cannot write the Cursor state database: " + error);
}

void FakeHome::opencode_auth(std::string_view text) const { write(".local/share/opencode/auth.json", text); }

void FakeHome::opencode_config(std::string_view text) const { write(".config/opencode/opencode.json", text); }

}  // namespace ledgerlark::test
