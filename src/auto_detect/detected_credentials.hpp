#pragma once
// The result of the credential search: provider id -> credential text, only for
// providers with a find, in no particular order. Stays on the native side; the
// pages get its presence map.
#include <string>
#include <unordered_map>

namespace ledgerlark::auto_detect {

using DetectedCredentials = std::unordered_map<std::string, std::string>;

}  // namespace ledgerlark::auto_detect
