#include "auto_detect/detect_results.hpp"

#include <nlohmann/json.hpp>

namespace ledgerlark::auto_detect {

nlohmann::json presence_map(const DetectedCredentials& found) {
    auto payload = nlohmann::json::object();
    for (const auto& [id, credential] : found) payload[id] = true;
    return payload;
}

std::expected<void, std::string> emit_auto_detect_results(platform::events::EventSink& sink,
                                                          const DetectedCredentials& found) {
    return sink.emit(std::string(kAutoDetectResultsEvent), presence_map(found));
}

platform::runtime::Task<std::optional<std::string>> auto_detect_one_task(platform::runtime::Runtime& runtime,
                                                                         std::string provider_id,
                                                                         const platform::Environment& env,
                                                                         std::optional<std::filesystem::path> home) {
    return runtime.spawn_blocking([id = std::move(provider_id), &env, home = std::move(home)] {
        return auto_detect_provider(id, env, home);
    });
}

}  // namespace ledgerlark::auto_detect
