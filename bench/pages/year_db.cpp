// Writes the application database a year of 15-minute refreshes leaves, for the
// page benchmark: <XDG data home>/com.ledgerlark.app/data.db.
//
//   bench_pages_year_db <XDG data home folder>
#include <cstdio>
#include <filesystem>

#include "db/init.hpp"
#include "year_of_refreshes.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_pages_year_db <XDG data home folder>\n");
        return 2;
    }
    auto pool = ledgerlark::db::init_database(std::filesystem::path(argv[1]) / "com.ledgerlark.app");
    if (!pool) {
        std::fprintf(stderr, "%s\n", pool.error().message.c_str());
        return 1;
    }
    auto rows = ledgerlark::bench::fill_year_of_refreshes(*pool);
    if (!rows) {
        std::fprintf(stderr, "%s\n", rows.error().c_str());
        return 1;
    }
    std::printf("%d billing rows\n", *rows);
    return 0;
}
