#pragma once
// What a look-back cache write leaves behind when its program ends in the middle
// of it: the temporary file `lookback_<reader>.cache.tmp<pid>` that was to be
// renamed over the cache file.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace ledgerlark::local_usage {

// Removes from `data_dir` the cache writes' temporary files of every process but
// `holder`, the one that holds the folder's lock: only the program holding it
// writes there, so any other process's file (one that has ended, or a live
// process that took an old id) is stale, while the holder's may be a write under
// way. Only regular files of exactly that name are removed, never followed.
// Returns how many.
size_t remove_stale_cache_temporaries(const std::filesystem::path& data_dir, pid_t holder);

}  // namespace ledgerlark::local_usage
