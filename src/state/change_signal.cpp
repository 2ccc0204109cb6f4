#include "state/change_signal.hpp"

namespace ledgerlark::state {

std::stop_token ChangeSignal::next() const {
    std::lock_guard lock(mutex_);
    return source_.get_token();
}

void ChangeSignal::notify() {
    std::lock_guard lock(mutex_);
    source_.request_stop();
    source_ = std::stop_source();
}

}  // namespace ledgerlark::state
