#pragma once
// An unbounded channel of output lines with many senders and one receiver: the
// receiver learns when every sender is gone, and a send fails once the receiver
// is gone, so reader threads stop on their own after the runner returns.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace ledgerlark::commands {

namespace detail {
struct LineChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    int senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

class LineSender {
public:
    explicit LineSender(std::shared_ptr<detail::LineChannelState> state);
    LineSender(LineSender&& other) noexcept : state_(std::move(other.state_)) {}
    LineSender(const LineSender&) = delete;
    LineSender& operator=(const LineSender&) = delete;
    LineSender& operator=(LineSender&&) = delete;
    ~LineSender();

    // False when the receiver is gone.
    bool send(std::string line);

private:
    std::shared_ptr<detail::LineChannelState> state_;
};

class LineReceiver {
public:
    enum class Status { line, timeout, closed };
    struct Received {
        Status status;
        std::string line;
    };

    LineReceiver();
    LineReceiver(LineReceiver&&) noexcept = default;
    LineReceiver(const LineReceiver&) = delete;
    LineReceiver& operator=(const LineReceiver&) = delete;
    ~LineReceiver();

    LineSender make_sender() { return LineSender(state_); }
    // The next line, waiting at most `limit`; `closed` once the queue is empty and
    // every sender has gone.
    Received receive_for(std::chrono::milliseconds limit);

private:
    std::shared_ptr<detail::LineChannelState> state_;
};

}  // namespace ledgerlark::commands
