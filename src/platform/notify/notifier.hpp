#pragma once
// Desktop notifications behind an interface. Posting never fails towards the
// caller: an implementation that cannot post logs a WARN line and goes on.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ledgerlark::platform::notify {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void notify(std::string_view title, std::string_view body) = 0;
};

// Keeps what was posted, for tests.
class RecordingNotifier final : public Notifier {
public:
    struct Posted {
        std::string title;
        std::string body;
        bool operator==(const Posted&) const = default;
    };
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(Posted{std::string(title), std::string(body)});
    }
    std::vector<Posted> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Posted> posted_;
};

}  // namespace ledgerlark::platform::notify
