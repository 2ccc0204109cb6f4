#include "platform/runtime/runtime.hpp"

#include "platform/core/log.hpp"

namespace ledgerlark::platform::runtime {
namespace {
constexpr std::string_view kLogTarget = "ledgerlark_lib::runtime";
constexpr std::string_view kDetachedFailed = "Detached task failed";
}  // namespace

Runtime::Runtime(Sleeper& sleeper, RuntimeOptions options)
    : sleeper_(&sleeper),
      tasks_(options.max_task_threads, options.idle_timeout),
      blocking_(options.max_blocking_threads, options.idle_timeout),
      network_(options.max_network_threads, options.idle_timeout) {}

Runtime::~Runtime() {
    // Close both pools before the stop wakes anyone, so that no queued task
    // starts on a thread the stop has just freed.
    tasks_.close();
    blocking_.close();
    network_.close();
    stop_.request_stop();
    tasks_.shutdown();
    blocking_.shutdown();
    network_.shutdown();
}

void Runtime::log_detached_failure(const std::string& text) {
    log::get(kLogTarget).log(log::Level::warn, kDetachedFailed, {{"error", text}});
}

}  // namespace ledgerlark::platform::runtime
