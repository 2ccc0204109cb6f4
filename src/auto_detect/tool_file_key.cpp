#include "auto_detect/tool_file_key.hpp"

#include <sys/stat.h>

#include "providers/description.hpp"

namespace ledgerlark::auto_detect {
namespace {

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

FileStamp stamp_of(std::filesystem::path path) {
    FileStamp stamp{std::move(path)};
    struct stat st {};
    // Links are followed: a tool's file kept elsewhere and linked is that file.
    if (::stat(stamp.path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified_ns = nanoseconds(st.st_mtim);
    stamp.changed_ns = nanoseconds(st.st_ctim);
    return stamp;
}

}  // namespace

ToolFileKey::ToolFileKey(std::string_view provider_id, std::shared_ptr<const platform::Environment> env,
                         std::optional<std::filesystem::path> home)
    : provider_id_(provider_id), env_(std::move(env)), home_(std::move(home)) {}

std::vector<FileStamp> ToolFileKey::stamps() const {
    std::vector<FileStamp> out;
    const auto* description = providers::find_provider_description(provider_id_);
    if (!description) return out;
    for (const auto& step : description->search) {
        if (!step.files) continue;
        for (auto& file : step.files(*env_, home_)) out.push_back(stamp_of(std::move(file)));
    }
    return out;
}

std::optional<std::string> ToolFileKey::current() const {
    std::lock_guard lock(mutex_);
    auto now = stamps();
    if (read_at_ && *read_at_ == now) return key_;
    // Stamped before the read: a change during the read is seen at the next call.
    read_at_ = std::move(now);
    key_.reset();
    const auto* description = providers::find_provider_description(provider_id_);
    for (const auto& step : description ? description->search : std::span<const providers::SearchStep>{}) {
        if (!step.files) continue;
        if ((key_ = step.reader(*env_, home_))) break;
    }
    return key_;
}

std::function<std::optional<std::string>()> tool_file_source(std::string_view provider_id,
                                                             std::shared_ptr<const platform::Environment> env,
                                                             std::optional<std::filesystem::path> home) {
    auto key = std::make_shared<const ToolFileKey>(provider_id, std::move(env), std::move(home));
    return [key] { return key->current(); };
}

}  // namespace ledgerlark::auto_detect
