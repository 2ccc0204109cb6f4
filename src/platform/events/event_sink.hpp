#pragma once
// Named events for the pages ("provider-data-updated", "alert-fired", ...), each
// with a JSON payload (null when the event carries nothing).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ledgerlark::platform::events {

struct Event {
    std::string name;
    nlohmann::json payload;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends the event to every listener; an error text when it could not be sent.
    // Callers that do not depend on delivery ignore the result.
    virtual std::expected<void, std::string> emit(std::string name, nlohmann::json payload) = 0;
};

// An event name is 1 to 64 ASCII letters, digits, '-', '_', ':' or '/': it goes
// verbatim into the event stream's framing, so nothing else may pass.
bool valid_event_name(std::string_view name);

inline constexpr std::string_view kInvalidEventName = "Invalid event name: ";

}  // namespace ledgerlark::platform::events
