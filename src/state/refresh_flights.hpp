#pragma once
// Refreshes of one provider in flight: a refresh asked for while the same
// provider's refresh runs waits for that one and shares its outcome (the rows it
// wrote) instead of asking the service again.
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace ledgerlark::state {

class RefreshFlights {
public:
    // The caller's place in the flight of `provider_id`: `leads` when no refresh
    // of it was running (the caller refreshes, and the flight ends when the
    // Ticket ends); otherwise wait() blocks until the running one ended.
    class Ticket {
    public:
        bool leads() const { return leads_; }
        void wait() const {
            if (!leads_) done_.wait();
        }
        ~Ticket();
        Ticket(const Ticket&) = delete;  // handed out by value only (no move: one owner lands)
        Ticket& operator=(const Ticket&) = delete;

    private:
        friend class RefreshFlights;
        Ticket(RefreshFlights* owner, std::string id, std::promise<void> p, std::shared_future<void> done, bool leads)
            : owner_(owner), id_(std::move(id)), promise_(std::move(p)), done_(std::move(done)), leads_(leads) {}
        RefreshFlights* owner_;
        std::string id_;
        std::promise<void> promise_;
        std::shared_future<void> done_;
        bool leads_;
    };

    Ticket join(std::string_view provider_id);

private:
    void land(const std::string& provider_id);
    std::mutex mutex_;
    std::map<std::string, std::shared_future<void>, std::less<>> flights_;
};

}  // namespace ledgerlark::state
