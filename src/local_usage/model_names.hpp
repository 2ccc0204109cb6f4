#pragma once
// The models a reader met that its price list does not know, each under a small
// number that the records carry in place of a price index, so that a refresh
// which reuses a file's records still knows whose tokens they are. Kept with the
// records (record_cache.hpp). Thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::local_usage {

class ModelNames {
public:
    // The number of `model`, given it when first met.
    uint32_t number_of(std::string_view model);
    std::optional<std::string> name(uint32_t number) const;
    size_t size() const;

    // The names in number order, as the cache file keeps them.
    std::vector<std::string> all() const;
    void restore(std::vector<std::string> names);

    // True the first time it is asked for `number` in this process: the log
    // names a model once, not at every refresh.
    bool first_notice(uint32_t number);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    std::set<uint32_t> noticed_;
};

}  // namespace ledgerlark::local_usage
