#include "config/page_set.hpp"

#include <map>
#include <string>

#include "config/asset_table.hpp"

namespace ledgerlark::config {

const platform::server::PageSet& compiled_page_set() {
    static const platform::server::MapPageSet pages = [] {
        std::map<std::string, platform::server::PageFile, std::less<>> files;
        for (const auto& f : asset_table().files)
            files.emplace(std::string(f.path), platform::server::PageFile{std::string(f.brotli), std::string(f.content_type)});
        return platform::server::MapPageSet(std::move(files), kIndexPath);
    }();
    return pages;
}

}  // namespace ledgerlark::config
