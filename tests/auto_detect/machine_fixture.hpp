#pragma once
// A fake machine for the credential search and status tests: a throw-away home
// folder with the coding tools' files in their real shapes, and the variables
// given as a MapEnvironment (HOME points at the folder).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "providers/fake_home.hpp"

namespace ledgerlark::testing {

class FakeMachine : public FakeHome {
public:
    std::optional<std::filesystem::path> home() const { return root(); }

    void vars(std::initializer_list<std::pair<std::string, std::string>> list) {
        for (const auto& [k, v] : list) env().set(k, v);
    }

    // The Cursor editor's state database with its session token.
    void cursor_token(const std::string& token) const {
        const auto file = path(".config/Cursor/User/globalStorage/state.vscdb");
        std::filesystem::create_directories(file.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const std::string sql =
            "CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB);"
            "INSERT INTO ItemTable VALUES ('cursorAuth/accessToken', '" + token + "');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Claude Code's login file.
    void claude_token(const std::string& token) const {
        write(".claude/.credentials.json",
              R"({"claudeAiOauth": {"accessToken": ")" + token + R"(", "refreshToken": "rt", "expiresAt": 1}})");
    }

    // The Codex CLI signed in with an API key.
    void codex_api_key(const std::string& key) const {
        write(".codex/auth.json", R"({"auth_mode": "apikey", "OPENAI_API_KEY": ")" + key + "\"}");
    }

    // The Codex CLI signed in with a ChatGPT plan; `payload` is the login token's
    // JSON claims (empty: no id_token).
    void codex_plan(const std::string& payload) const {
        std::string tokens = R"({"auth_mode": "chatgpt", "tokens": {"access_token": "at-1")";
        if (!payload.empty()) tokens += R"(, "id_token": "eyJhbGciOiJSUzI1NiJ9.)" + base64url(payload) + R"(.sig")";
        write(".codex/auth.json", tokens + "}}");
    }

    // Codex session logs and no login.
    void codex_sessions() const { write(".codex/sessions/2025/06/01/rollout-2025-06-01T10-00-00.jsonl", "{}\n"); }

private:
    static std::string base64url(std::string_view bytes) {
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
};

}  // namespace ledgerlark::testing
