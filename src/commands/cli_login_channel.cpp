#include "commands/cli_login_channel.hpp"

namespace ledgerlark::commands {

LineSender::LineSender(std::shared_ptr<detail::LineChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

LineSender::~LineSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
}

bool LineSender::send(std::string line) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->lines.push_back(std::move(line));
    state_->ready.notify_all();
    return true;
}

LineReceiver::LineReceiver() : state_(std::make_shared<detail::LineChannelState>()) {}

LineReceiver::~LineReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->lines.clear();
}

LineReceiver::Received LineReceiver::receive_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, limit, [&] { return !state_->lines.empty() || state_->senders == 0; });
    if (!state_->lines.empty()) {
        Received r{Status::line, std::move(state_->lines.front())};
        state_->lines.pop_front();
        return r;
    }
    return {state_->senders == 0 ? Status::closed : Status::timeout, {}};
}

}  // namespace ledgerlark::commands
