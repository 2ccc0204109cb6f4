#pragma once
// The command interface's one rule, written once: a command declares what it reads
// in order (named arguments and the state lookup); the reader takes them one after
// another, stops at the first failure (whose error is the answer, so the body does
// not run), then calls the body with the handle and the values read, and turns
// what the body returns into the answer.
//
//   command("dismiss_alert", reads(arg::Integer{"alertId"}, arg::kState),
//           [](const state::AppHandle&, int64_t id, const StatePtr& st) { return dismiss_alert(st->db, id); });
#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/command_spec.hpp"

namespace ledgerlark::commands {

using StatePtr = std::shared_ptr<state::AppState>;

// What one reading step sees.
struct ArgSource {
    const CommandArgs& args;
    const CommandInvocation& call;
};

namespace arg {

// A named argument read by one of CommandArgs' readers.
template <auto Reader>
struct Named {
    std::string_view key;
    auto read(const ArgSource& s) const { return (s.args.*Reader)(key); }
};

using Text = Named<&CommandArgs::text>;
using OptionalText = Named<&CommandArgs::optional_text>;
using OptionalBool = Named<&CommandArgs::optional_bool>;
using Integer = Named<&CommandArgs::integer>;
using Number = Named<&CommandArgs::number>;
using U32 = Named<&CommandArgs::u32>;
using Boolean = Named<&CommandArgs::boolean>;
// Any JSON value (the body checks its kind); a missing key is still an error.
using Value = Named<&CommandArgs::value>;

// A JSON value turned into a record by `decode`; the decoder's message becomes the
// argument error for the key.
template <class Decode>
struct Decoded {
    using Record = typename std::invoke_result_t<const Decode&, const nlohmann::json&>::value_type;
    std::string_view key;
    Decode decode;

    std::expected<Record, std::string> read(const ArgSource& s) const {
        auto raw = s.args.value(key);
        if (!raw) return std::unexpected(std::move(raw.error()));
        auto decoded = decode(*raw);
        if (!decoded) return std::unexpected(s.args.invalid(key, decoded.error()));
        return std::move(*decoded);
    }
};
template <class Decode>
Decoded(std::string_view, Decode) -> Decoded<Decode>;

// The state lookup as one step of the order: fails with the state error while
// start-up has not stored the state.
struct State {
    std::expected<StatePtr, std::string> read(const ArgSource& s) const {
        if (!s.call.state) return std::unexpected(state_unavailable(s.call.name));
        return s.call.state;
    }
};
inline constexpr State kState{};

}  // namespace arg

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

// A record with its own `Json to_json(const T&)` (found next to the record).
template <class T>
concept HasJsonForm = requires(const T& v) { to_json(v); };

template <class T>
inline constexpr bool is_record_list = false;
template <class T, class A>
inline constexpr bool is_record_list<std::vector<T, A>> = HasJsonForm<T>;

// A body's value as the answer: records through their JSON form, lists of them as
// arrays, an empty optional as null, everything else as JSON converts it.
template <class T>
nlohmann::ordered_json answer_value(const T& v) {
    if constexpr (std::same_as<T, nlohmann::ordered_json> || std::same_as<T, nlohmann::json>) {
        return v;
    } else if constexpr (is_optional<T>) {
        return v ? answer_value(*v) : nlohmann::ordered_json(nullptr);
    } else if constexpr (HasJsonForm<T>) {
        return to_json(v);
    } else if constexpr (is_record_list<T>) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : v) out.push_back(to_json(item));
        return out;
    } else {
        return nlohmann::ordered_json(v);
    }
}

// A body's return as the answer: a failure passes its text on; success without a
// value answers null.
template <class R>
CommandResult to_result(R&& returned) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::same_as<T, CommandResult>) {
        return std::forward<R>(returned);
    } else if constexpr (is_expected<T>) {
        static_assert(std::same_as<typename T::error_type, std::string>, "a body fails with its error text");
        if (!returned) return std::unexpected(std::move(returned.error()));
        if constexpr (std::is_void_v<typename T::value_type>)
            return nlohmann::ordered_json(nullptr);
        else
            return answer_value(*returned);
    } else {
        return answer_value(returned);
    }
}

template <std::size_t I, class Reads, class Body, class... Values>
CommandResult read_then_run(const ArgSource& source, const Reads& reads, const Body& body, Values&&... values) {
    if constexpr (I == std::tuple_size_v<Reads>) {
        return to_result(body(source.call.app, std::forward<Values>(values)...));
    } else {
        auto value = std::get<I>(reads).read(source);
        if (!value) return std::unexpected(std::move(value.error()));
        return read_then_run<I + 1>(source, reads, body, std::forward<Values>(values)..., std::move(*value));
    }
}

}  // namespace detail

// The reading order of one command.
template <class... Steps>
std::tuple<Steps...> reads(Steps... steps) {
    return {std::move(steps)...};
}

// A command entry: its name, what it reads in order, and the body, which gets the
// handle followed by one value per step.
template <class... Steps, class Body>
CommandSpec command(std::string_view name, std::tuple<Steps...> steps, Body body) {
    return {name, [steps = std::move(steps), body = std::move(body)](const CommandInvocation& call) -> CommandResult {
                const CommandArgs args(call.name, call.payload);
                return detail::read_then_run<0>(ArgSource{args, call}, steps, body);
            }};
}

}  // namespace ledgerlark::commands
