#pragma once
// Structured logging: one logger per target (a module path such as
// "ledgerlark_lib::db"), lines of UTC timestamp, level, target, message and fields
// on standard output, filtered by directives like "ledgerlark_lib=debug,warn".
//
// install() is called once at start-up, before other threads run; until then the
// default filter and standard output are used.
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
namespace sinks {
class sink;
}
}  // namespace spdlog

namespace ledgerlark::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

inline constexpr std::string_view kDefaultFilter = "ledgerlark_lib=debug,warn";
inline constexpr std::string_view kFilterVariable = "LEDGERLARK_LOG";

// A parsed filter: a list of (target prefix, level) directives. A directive with an
// empty target sets the level of every target; otherwise the longest matching
// prefix wins. With no directives at all, nothing is logged.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    static Filter defaults();
    Level level_for(std::string_view target) const;
    bool empty() const { return directives_.empty(); }

private:
    std::vector<std::pair<std::string, Level>> directives_;
};

// The filter from the variable's value: unset, not UTF-8 or unparsable gives the
// default; the empty text gives a filter with no directives.
Filter filter_from_variable(const std::optional<std::string>& value);

struct Field {
    std::string key;
    std::string value;
};

class Logger {
public:
    explicit Logger(std::string target);
    const std::string& target() const { return target_; }
    bool enabled(Level level) const { return level >= threshold_.load(std::memory_order_relaxed); }
    void log(Level level, std::string_view message, const std::vector<Field>& fields = {}) const;

    template <class... Args>
    void debug(fmt::format_string<Args...> f, Args&&... args) const { emit(Level::debug, f, std::forward<Args>(args)...); }
    template <class... Args>
    void info(fmt::format_string<Args...> f, Args&&... args) const { emit(Level::info, f, std::forward<Args>(args)...); }
    template <class... Args>
    void warn(fmt::format_string<Args...> f, Args&&... args) const { emit(Level::warn, f, std::forward<Args>(args)...); }
    template <class... Args>
    void error(fmt::format_string<Args...> f, Args&&... args) const { emit(Level::error, f, std::forward<Args>(args)...); }

    // Internal: re-applies the installed filter and sink.
    void reconfigure(const Filter& filter, const std::shared_ptr<spdlog::sinks::sink>& sink);

private:
    template <class... Args>
    void emit(Level level, fmt::format_string<Args...> f, Args&&... args) const {
        if (enabled(level)) log(level, fmt::format(f, std::forward<Args>(args)...));
    }

    std::string target_;
    std::atomic<Level> threshold_{Level::off};
    std::shared_ptr<spdlog::logger> impl_;
};

// The logger of a target; the same object for the same target, valid for the
// process's lifetime.
const Logger& get(std::string_view target);

// Replaces the filter and output of every logger (existing and future).
// `color` adds ANSI colour to the level.
void install(const Filter& filter, bool color);

// Lines captured in memory, for tests.
class Capture {
public:
    std::vector<std::string> lines() const;
    std::string text() const;
    void clear();
    struct State;
    std::shared_ptr<State> state;
};

// Sends every logger's output to a capture (no colour) with the given filter.
Capture install_capture(const Filter& filter = Filter::defaults());

}  // namespace ledgerlark::log
