#include "local_usage/model_names.hpp"

#include <algorithm>

namespace ledgerlark::local_usage {

uint32_t ModelNames::number_of(std::string_view model) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(names_.begin(), names_.end(), model);
    if (it != names_.end()) return uint32_t(it - names_.begin());
    names_.emplace_back(model);
    return uint32_t(names_.size() - 1);
}

std::optional<std::string> ModelNames::name(uint32_t number) const {
    std::lock_guard lock(mutex_);
    if (number >= names_.size()) return std::nullopt;
    return names_[number];
}

size_t ModelNames::size() const {
    std::lock_guard lock(mutex_);
    return names_.size();
}

std::vector<std::string> ModelNames::all() const {
    std::lock_guard lock(mutex_);
    return names_;
}

void ModelNames::restore(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
    noticed_.clear();
}

bool ModelNames::first_notice(uint32_t number) {
    std::lock_guard lock(mutex_);
    return noticed_.insert(number).second;
}

}  // namespace ledgerlark::local_usage
