#pragma once
// The application handle: what command bodies and background work use to reach
// the desktop (events to the pages, notifications) and the process (runtime,
// environment, clock, home folder), and the facilities built once from them (the
// service addresses, launch at login). One is built at start-up; tests build
// their own from fakes.
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/autostart/autostart.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/env.hpp"
#include "platform/events/event_sink.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/service_urls.hpp"
#include "state/not_null.hpp"

namespace ledgerlark::state {

struct AppHandle {
    // Every part but the runtime is required (a null one throws). Without a
    // runtime, background work is not started and notifications are posted on
    // the caller's thread (tests that check them at once).
    AppHandle(std::shared_ptr<platform::events::EventSink> event_sink,
              std::shared_ptr<platform::notify::Notifier> desktop_notifier,
              std::shared_ptr<platform::runtime::Runtime> task_runtime,
              std::shared_ptr<const platform::Environment> environment, std::shared_ptr<const platform::Clock> time,
              std::filesystem::path home_folder)
        : events(std::move(event_sink)),
          notifier(std::move(desktop_notifier)),
          runtime(std::move(task_runtime)),
          env(std::move(environment)),
          clock(std::move(time)),
          home(std::move(home_folder)),
          urls(std::make_shared<const providers::ServiceUrls>(*env)),
          autostart(std::make_shared<const platform::autostart::Autostart>(
              platform::autostart::Autostart::for_process(*env))) {}

    NotNull<platform::events::EventSink> events;
    NotNull<platform::notify::Notifier> notifier;
    std::shared_ptr<platform::runtime::Runtime> runtime;
    NotNull<const platform::Environment> env;
    NotNull<const platform::Clock> clock;
    std::filesystem::path home;
    // The service addresses (their overrides read from `env` once).
    NotNull<const providers::ServiceUrls> urls;
    // Launch at login for this user and the running program.
    NotNull<const platform::autostart::Autostart> autostart;

    // Sends an event to every page; delivery failures are passed over.
    void emit(std::string name, nlohmann::json payload = nullptr) const {
        (void)events->emit(std::move(name), std::move(payload));
    }
};

}  // namespace ledgerlark::state
