#include "lib/command_table.hpp"

#include "commands/alerts_commands.hpp"
#include "commands/billing_commands.hpp"
#include "commands/cli_login_commands.hpp"
#include "commands/credentials_commands.hpp"
#include "commands/debug_commands.hpp"
#include "commands/export_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/subscriptions_commands.hpp"

namespace ledgerlark::app {

std::vector<commands::CommandSpec> command_table() {
    std::vector<commands::CommandSpec> table;
    for (auto family : {commands::billing_commands(), commands::credential_commands(), commands::debug_commands(),
                        commands::login_commands(), commands::settings_commands(), commands::alert_commands(),
                        commands::subscription_commands(), commands::export_commands()})
        for (auto& spec : family) table.push_back(std::move(spec));
    return table;
}

}  // namespace ledgerlark::app
