#pragma once
// The application handle: what command bodies and background work use to reach
// the desktop (events to the pages, notifications) and the process (runtime,
// environment, clock, home folder). One is built at start-up; tests build their own
// from fakes.
#include <filesystem>
#include <memory>

#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "platform/events/event_sink.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/runtime/runtime.hpp"

namespace ledgerlark::state {

struct AppHandle {
    std::shared_ptr<platform::events::EventSink> events;
    std::shared_ptr<platform::notify::Notifier> notifier;
    std::shared_ptr<platform::runtime::Runtime> runtime;
    std::shared_ptr<const platform::Environment> env;
    std::shared_ptr<const platform::Clock> clock;
    std::filesystem::path home;

    // Sends an event to every page; delivery failures are passed over.
    void emit(std::string name, nlohmann::json payload = nullptr) const {
        if (events) (void)events->emit(std::move(name), std::move(payload));
    }
};

}  // namespace ledgerlark::state
