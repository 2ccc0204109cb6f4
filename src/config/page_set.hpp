#pragma once
// The compiled-in page table as the loopback server's page set.
#include "platform/server/page_set.hpp"

namespace ledgerlark::config {

inline constexpr const char* kIndexPath = "/index.html";

// Every file of the table under its path; the document is the fallback page.
const platform::server::PageSet& compiled_page_set();

}  // namespace ledgerlark::config
