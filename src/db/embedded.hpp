#pragma once
// The schema scripts, compiled in from the files beside this header (see
// embed.cmake).
#include <span>
#include <string_view>

namespace ledgerlark::db::embedded {

struct EmbeddedFile {
    std::string_view name;  // file name, e.g. "01_core_tables.sql"
    std::string_view text;
};

// The schema scripts in the order they run (their file names sort that way).
std::span<const EmbeddedFile> schema_scripts();

}  // namespace ledgerlark::db::embedded
