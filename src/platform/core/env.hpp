#pragma once
// Environment lookup behind an interface, so that code reading variables can be
// handed a fixed set of them in tests instead of the process environment.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::platform {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value, or nothing when it is not set. A variable set to the
    // empty text is returned as the empty text.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// Reads the real process environment.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

// A fixed set of variables.
class MapEnvironment final : public Environment {
public:
    MapEnvironment() = default;
    MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
    void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
    void unset(const std::string& name) { vars_.erase(name); }
    std::optional<std::string> get(std::string_view name) const override;

private:
    std::map<std::string, std::string, std::less<>> vars_;
};

// The process environment, shared.
const Environment& process_environment();

}  // namespace ledgerlark::platform
