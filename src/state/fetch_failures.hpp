#pragma once
// The last failed fetch of each provider, kept until its next good fetch so that
// every record built from the stored rows can say why its figures are old.
// In memory only: the first refresh after a start finds the state anew.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ledgerlark::state {

struct FetchFailure {
    std::string error;  // the display text of the failure
    std::string at;     // when it failed, RFC 3339 in UTC
    bool operator==(const FetchFailure&) const = default;
};

class FetchFailures {
public:
    void record(std::string_view provider_id, FetchFailure failure);
    void clear(std::string_view provider_id);
    std::optional<FetchFailure> find(std::string_view provider_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, FetchFailure, std::less<>> failures_;
};

}  // namespace ledgerlark::state
