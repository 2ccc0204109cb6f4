#include "config/page_set.hpp"

#include <map>
#include <string>

#include "config/asset_table.hpp"

namespace ledgerlark::config {
namespace {

using platform::server::PageFile;

class RoutedPageSet final : public platform::server::PageSet {
public:
    RoutedPageSet() {
        for (const auto& f : asset_table().files)
            files_.emplace(std::string(f.path), PageFile{std::string(f.brotli), std::string(f.content_type)});
        auto index = files_.find(kIndexPath);
        document_ = index == files_.end() ? nullptr : &index->second;
    }

    // The file served for a request path (see the header for the rule).
    const PageFile* find(std::string_view path) const override {
        if (auto it = files_.find(path); it != files_.end()) return &it->second;
        if (path.starts_with(kAssetsPrefix)) return nullptr;
        return document_;
    }
    // Every path is decided by find(); nothing falls back.
    const PageFile* fallback() const override { return nullptr; }

private:
    std::map<std::string, PageFile, std::less<>> files_;
    const PageFile* document_ = nullptr;
};

}  // namespace

const platform::server::PageSet& compiled_page_set() {
    static const RoutedPageSet pages;
    return pages;
}

}  // namespace ledgerlark::config
