#include <cstdio>
#include <cstring>

#include "db/init.hpp"
#include "lib/logging.hpp"
#include "platform/core/data_dir.hpp"
#include "platform/core/log.hpp"

using namespace ledgerlark;

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") != 0) {
            std::fprintf(stderr, "ledgerlark: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    const auto& env = platform::process_environment();
    app::init_logging(env);
    const auto& log = log::get(app::kLogTarget);
    auto dir = platform::resolve_app_data_dir(env);
    if (!dir) {
        std::fprintf(stderr, "Could not resolve app data directory: %s\n", dir.error().c_str());
        return 1;
    }
    log.info("Data directory: {}", dir->string());
    auto pool = db::init_database(*dir);
    if (!pool) {
        std::fprintf(stderr, "Failed to open SQLite database: %s\n", pool.error().message.c_str());
        return 1;
    }
    log.info("Database opened: {}", pool->file().string());
    return 0;
}
