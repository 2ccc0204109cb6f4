#include "config/asset_table.hpp"

#include <algorithm>

namespace ledgerlark::config {

const AssetFile* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const AssetFile& f, std::string_view p) { return f.path < p; });
    return it != files.end() && it->path == path ? &*it : nullptr;
}

}  // namespace ledgerlark::config
