#pragma once
// The schema scripts and the price list, compiled in from the files beside this
// header (see embed.cmake).
#include <span>
#include <string_view>

namespace ledgerlark::db::embedded {

struct EmbeddedFile {
    std::string_view name;  // file name, e.g. "01_core_tables.sql"
    std::string_view text;
};

// The schema scripts in the order they run (their file names sort that way).
std::span<const EmbeddedFile> schema_scripts();
std::string_view prices_json();

}  // namespace ledgerlark::db::embedded
