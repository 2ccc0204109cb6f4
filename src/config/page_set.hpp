#pragma once
// The compiled-in page table as the loopback server's page set, with the pages'
// routing rule: a file of the table is served as it is; any other path outside
// /assets/ gets the document (the pages' router picks the view from the
// address); a missing /assets/ file gets nothing, so the server answers 404.
#include "platform/server/page_set.hpp"

namespace ledgerlark::config {

inline constexpr const char* kIndexPath = "/index.html";
inline constexpr const char* kAssetsPrefix = "/assets/";

const platform::server::PageSet& compiled_page_set();

}  // namespace ledgerlark::config
