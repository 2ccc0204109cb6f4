#pragma once
// A real data store on disk, the ten clients pointed at one fake service on
// 127.0.0.1, a fake HOME, an in-memory secret store and recording event and
// notification sinks, wired into an AppState and an AppHandle.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "db/credentials.hpp"
#include "support/db_helpers.hpp"
#include "platform/core/log.hpp"
#include "platform/events/recording_sink.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/secret/memory_store.hpp"
#include "state/app_handle.hpp"
#include "state/app_state.hpp"
#include "support/fake_service.hpp"
#include "support/provider_context.hpp"

namespace ledgerlark::test {

struct SchedulerFixture {
    FakeService service;
    // The clock is the real date, so that this month's billing rows and SQLite's
    // datetime('now') agree.
    TestContext tc = make_test_context(service, std::chrono::system_clock::now());
    TempDir data;
    std::shared_ptr<platform::secret::MemorySecretStore> secrets = std::make_shared<platform::secret::MemorySecretStore>();
    std::shared_ptr<state::AppState> state = std::make_shared<state::AppState>(
        fresh(data.path()), providers::build_provider_registry(tc.context), secrets);
    std::shared_ptr<platform::events::RecordingSink> events = std::make_shared<platform::events::RecordingSink>();
    std::shared_ptr<platform::notify::RecordingNotifier> notifier =
        std::make_shared<platform::notify::RecordingNotifier>();

    const db::DbPool& db() const { return state->db; }
    const std::filesystem::path& home() const { return tc.home.path(); }

    // A handle on `runtime` that does not own it: the test's runtime ends (and
    // stops every loop) when the test ends.
    state::AppHandle handle(platform::runtime::Runtime* runtime = nullptr) const {
        return state::AppHandle(events, notifier,
                                std::shared_ptr<platform::runtime::Runtime>(std::shared_ptr<void>(), runtime), tc.env,
                                tc.clock, tc.home.path());
    }

    void store(const char* provider, const char* credential) const {
        auto r = db::store_credential(db(), *secrets, provider, credential);
        ASSERT_TRUE(r.has_value()) << r.error().message;
    }
    // Only these providers stay enabled.
    void enable_only(std::initializer_list<const char*> ids) const {
        exec(db(), "UPDATE providers SET enabled = 0");
        for (const char* id : ids)
            exec(db(), std::string("UPDATE providers SET enabled = 1 WHERE id = '") + id + "'");
    }
    std::vector<std::string> quota_types(const char* provider) const {
        auto rows = db().fetch_all("SELECT quota_type FROM quota_snapshots WHERE provider_id = ? ORDER BY id",
                                   [](const db::Statement& s) { return s.text(0); }, std::string(provider));
        EXPECT_TRUE(rows.has_value());
        return rows ? *rows : std::vector<std::string>{};
    }
    int64_t count(const std::string& sql) const { return test::count(db(), sql); }
};

// Waits (in real time) until `n` notifications were posted.
inline bool wait_for_posts(const platform::notify::RecordingNotifier& n, size_t count) {
    for (int i = 0; i < 500 && n.posted().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return n.posted().size() >= count;
}

inline bool has_line(const log::Capture& capture, std::string_view needle) {
    return capture.text().find(needle) != std::string::npos;
}

}  // namespace ledgerlark::test
