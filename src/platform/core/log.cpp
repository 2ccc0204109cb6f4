/*
 * Keeps one lazily built, never-destroyed registry holding each target's Logger with the current
 * filter and sink. get() makes a logger on first request and configures it from the registry;
 * install() and install_capture() swap filter and sink through install_sink, which reconfigures
 * every logger already made. A logger checks its cached threshold before formatting, then log()
 * escapes and bounds the line and hands it to spdlog, whose pattern adds UTC time, level word and
 * target.
 */
#include "platform/core/log.hpp"

#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <unistd.h>

#include <cstdlib>

#include "platform/core/outside_text.hpp"
#include "platform/core/utf8.hpp"
#include <map>
#include <mutex>

namespace ledgerlark::log {
namespace {

// Level words match in any ASCII letter case, so "WARN" gives warn; anything else, the empty text
// included, is no level.
std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "trace") return Level::trace;
    if (lower == "debug") return Level::debug;
    if (lower == "info") return Level::info;
    if (lower == "warn") return Level::warn;
    if (lower == "error") return Level::error;
    if (lower == "off") return Level::off;
    return std::nullopt;
}

// Admits letters, digits, '_', ':', '-' and '.', enough for paths like "a::b" but never '=' or a
// space.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == ':' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
        case Level::off: return spdlog::level::off;
    }
    return spdlog::level::off;
}

// Writes the level as the five-column upper-case word, coloured when asked.
class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    explicit LevelFlag(bool color) : color_(color) {}
    // Every spdlog level other than trace, debug, info and warn, err and critical included, is
    // written as ERROR; shorter words are left-padded so messages line up.
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view word, colour;
        switch (msg.level) {
            case spdlog::level::trace: word = "TRACE"; colour = "\x1b[35m"; break;
            case spdlog::level::debug: word = "DEBUG"; colour = "\x1b[34m"; break;
            case spdlog::level::info: word = " INFO"; colour = "\x1b[32m"; break;
            case spdlog::level::warn: word = " WARN"; colour = "\x1b[33m"; break;
            default: word = "ERROR"; colour = "\x1b[31m"; break;
        }
        if (color_) dest.append(colour.data(), colour.data() + colour.size());
        dest.append(word.data(), word.data() + word.size());
        if (color_) dest.append(std::string_view("\x1b[0m"));
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(color_); }

private:
    bool color_;
};

std::unique_ptr<spdlog::formatter> make_formatter(bool color) {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    f->add_flag<LevelFlag>('*', color);
    // The custom '*' flag puts LevelFlag's word between the UTC time, with microseconds and a Z,
    // and the logger name, which is the target.
    f->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %* %n: %v");
    return f;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
    Filter filter = Filter::defaults();
    std::shared_ptr<spdlog::sinks::sink> sink;
};

Registry& registry() {
    // Set once under thread-safe static initialisation, so concurrent first calls share one
    // registry.
    static Registry* r = [] {
        auto* reg = new Registry;  // never destroyed: loggers may be used during exit
        // Until the program installs its own, as the program would: colour only on
        // a terminal (test and benchmark programs write theirs to files too).
        const char* no_color = std::getenv("NO_COLOR");
        reg->sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        // A non-empty NO_COLOR turns colour off; otherwise colour needs standard output to be a
        // terminal.
        reg->sink->set_formatter(make_formatter(!(no_color && *no_color) && ::isatty(STDOUT_FILENO) == 1));
        const char* var = std::getenv(std::string(kFilterVariable).c_str());
        reg->filter = filter_from_variable(var ? std::optional<std::string>(var) : std::nullopt);
        return reg;
    }();
    return *r;
}

// One line, whatever the message holds: a message never ends the line early or
// reaches the terminal's control sequences, and the whole line stays under 4 KiB
// with its time, level and target. A long message keeps its start and its end
// (where a cause usually stands) around an ellipsis.
constexpr std::size_t kHeadBytes = 2560;
constexpr std::size_t kTailBytes = 1024;
constexpr std::string_view kCut = " … ";

// True for a UTF-8 continuation byte (10xxxxxx), which must never begin a kept piece.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string one_bounded_line(std::string_view message) {
    std::string escaped = platform::outside_text(message, std::string::npos);
    // Cutting starts above 2560 + 1024 + 5 = 3589 bytes, kCut being space, three-byte ellipsis,
    // space. A 5000-byte line keeps bytes 0 to 2559, the cut and the last 1024 bytes; a boundary
    // inside a multi-byte character moves inward, so the result can be a few bytes shorter.
    if (escaped.size() <= kHeadBytes + kTailBytes + kCut.size()) return escaped;
    std::size_t head = kHeadBytes;
    while (head > 0 && continuation(escaped[head])) --head;
    std::size_t tail = escaped.size() - kTailBytes;
    while (tail < escaped.size() && continuation(escaped[tail])) ++tail;
    std::string out = escaped.substr(0, head);
    out += kCut;
    out.append(escaped, tail);
    return out;
}

// A non-empty value without space, quote, '=' or C0 control stays bare; otherwise it is quoted
// with quotes and backslashes escaped and newlines written as \n, so a b becomes "a b" and the
// empty value "". Other controls are escaped later by one_bounded_line.
std::string quote_if_needed(const std::string& v) {
    bool plain = !v.empty();
    for (char c : v)
        if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) plain = false;
    if (plain) return v;
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') { out += "\\n"; continue; }
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Splits on commas, trims spaces and tabs and skips empty pieces, so the empty text gives no
// directives. A bare level word is global, a bare target means trace for it, target=level sets a
// prefix; one bad piece rejects everything. A word that names a level is never read as a target.
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter f;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(part))
                    f.directives_.emplace_back("", *level);
                else if (valid_target(part))
                    f.directives_.emplace_back(std::string(part), Level::trace);
                else
                    return std::nullopt;
            } else {
                const auto target = part.substr(0, eq);
                const auto level = parse_level(part.substr(eq + 1));
                if (!level || !valid_target(target)) return std::nullopt;
                f.directives_.emplace_back(std::string(target), *level);
            }
        }
        start = end + 1;
    }
    return f;
}

Filter Filter::defaults() { return *parse(kDefaultFilter); }

// The longest prefix that starts the target wins, later directives winning ties; only without one
// does the last global directive apply, else off. With the defaults "ledgerlark_lib::db" gets
// debug and other targets warn; matching is plain text, so "ledgerlark_libx" also gets debug.
Level Filter::level_for(std::string_view target) const {
    Level result = Level::off;
    size_t best = 0;
    bool have_global = false;
    Level global = Level::off;
    for (const auto& [prefix, level] : directives_) {
        if (prefix.empty()) {
            have_global = true;
            global = level;
        } else if (target.starts_with(prefix) && prefix.size() >= best) {
            best = prefix.size();
            result = level;
        }
    }
    if (best > 0) return result;
    return have_global ? global : Level::off;
}

Filter filter_from_variable(const std::optional<std::string>& value) {
    if (!value || !platform::is_valid_utf8(*value)) return Filter::defaults();
    if (auto f = Filter::parse(*value)) return *f;
    return Filter::defaults();
}

Logger::Logger(std::string target) : target_(std::move(target)) {}

// A fresh spdlog logger on the given sink is built each time, so a replaced sink takes effect; the
// level is cached as the lock-free threshold for enabled(), and off, above every loggable level,
// silences the target.
void Logger::reconfigure(const Filter& filter, const std::shared_ptr<spdlog::sinks::sink>& sink) {
    const Level level = filter.level_for(target_);
    impl_ = std::make_shared<spdlog::logger>(target_, sink);
    impl_->set_level(to_spd(level == Level::off ? Level::off : level));
    threshold_.store(level, std::memory_order_relaxed);
}

void Logger::log(Level level, std::string_view message, const std::vector<Field>& fields) const {
    if (!enabled(level) || !impl_) return;
    if (fields.empty()) {
        impl_->log(to_spd(level), "{}", one_bounded_line(message));
        return;
    }
    // Fields follow the message as key=value and the whole line is bounded together, so long
    // fields share the 3589-byte budget.
    std::string line(message);
    for (const auto& f : fields) {
        line += ' ';
        line += f.key;
        line += '=';
        line += quote_if_needed(f.value);
    }
    impl_->log(to_spd(level), "{}", one_bounded_line(line));
}

const Logger& get(std::string_view target) {
    Registry& reg = registry();
    // Lookup and creation share the lock, so two threads asking for a new target get one logger;
    // loggers are never removed, keeping returned references valid.
    std::lock_guard lock(reg.mutex);
    auto it = reg.loggers.find(target);
    if (it == reg.loggers.end()) {
        auto logger = std::make_unique<Logger>(std::string(target));
        logger->reconfigure(reg.filter, reg.sink);
        it = reg.loggers.emplace(std::string(target), std::move(logger)).first;
    }
    return *it->second;
}

namespace {
void install_sink(const Filter& filter, std::shared_ptr<spdlog::sinks::sink> sink) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.filter = filter;
    reg.sink = std::move(sink);
    // Existing loggers are rebuilt on the new sink; later ones take it from the registry in get().
    for (auto& [_, logger] : reg.loggers) logger->reconfigure(reg.filter, reg.sink);
}
}  // namespace

void install(const Filter& filter, bool color) {
    auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    sink->set_formatter(make_formatter(color));
    install_sink(filter, std::move(sink));
}

// Shared by the Capture and its sink, so captured lines outlive a later install that drops the
// sink.
struct Capture::State {
    std::mutex mutex;
    std::vector<std::string> lines;
};

namespace {
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CaptureSink(std::shared_ptr<Capture::State> state) : state_(std::move(state)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        // Uses the formatter set by install_capture; its line endings are stripped so each entry
        // is one bare line.
        formatter_->format(msg, buf);
        std::string line(buf.data(), buf.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Guards against lines() and clear() on other threads; base_sink's own mutex covers only
        // the sink.
        std::lock_guard lock(state_->mutex);
        state_->lines.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::shared_ptr<Capture::State> state_;
};
}  // namespace

std::vector<std::string> Capture::lines() const {
    std::lock_guard lock(state->mutex);
    return state->lines;
}

std::string Capture::text() const {
    std::string out;
    // Each line gets a newline, so an empty capture gives the empty text.
    for (const auto& l : lines()) out += l + "\n";
    return out;
}

void Capture::clear() {
    std::lock_guard lock(state->mutex);
    state->lines.clear();
}

Capture install_capture(const Filter& filter) {
    Capture capture{std::make_shared<Capture::State>()};
    auto sink = std::make_shared<CaptureSink>(capture.state);
    sink->set_formatter(make_formatter(false));
    install_sink(filter, std::move(sink));
    return capture;
}

}  // namespace ledgerlark::log
