// The readers of other programs' files that start-up and the credential search
// read: Codex auth.json and config.toml, the id token inside, key files, the
// OpenCode auth and config files, shell start-up files and the price list.
#include "machine/key_files.hpp"
#include "prices/price_list.hpp"
#include "fuzz_input.hpp"
#include "support/fake_home.hpp"
#include "platform/core/env.hpp"
#include "machine/claude_code_home.hpp"
#include "machine/codex_detect.hpp"
#include "machine/env_resolve.hpp"
#include "providers/codex_oauth.hpp"

using namespace ledgerlark;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [choice, text] = test::split_fuzz_input(data, size);
    static const test::FakeHome home;  // one per process; files are rewritten per input
    platform::MapEnvironment env;
    env.set("HOME", home.path().string());
    env.set("CODEX_HOME", home.path(".codex").string());
    switch (choice % 8) {
    case 0:
        home.codex_auth(text);
        (void)providers::read_codex_plan_login(home.path(".codex"));
        (void)machine::detect_codex_credential(env);
        break;
    case 1:
        home.codex_config(text);
        (void)machine::collect_env_key_names(text);
        (void)machine::regex_capture(machine::kBaseUrlPattern, text);
        (void)machine::classify_codex_key(home.path(".codex"), "sk-fuzz");
        break;
    case 2:
        (void)machine::plan_type_from_id_token(text);
        (void)machine::lenient_base64_decode(text);
        break;
    case 3:
        home.write(".anthropic/api_key", text);
        home.write(".config/openai/credentials", text);
        (void)machine::anthropic_key_from_files(home.path());
        (void)machine::openai_key_from_files(home.path());
        (void)machine::moonshot_key_from_files(home.path());
        break;
    case 4:
        home.write("opencode/auth.json", text);
        home.write("opencode/opencode.json", text);
        (void)machine::opencode_key_from_auth(home.path("opencode"));
        (void)machine::opencode_key_from_config(home.path("opencode"));
        break;
    case 5:
        (void)machine::find_assignment(text, "OPENAI_API_KEY");
        home.write(".bashrc", text);
        home.claude_settings(text);
        (void)machine::resolve_env_var("OPENAI_API_KEY", env);
        break;
    case 6:
        home.claude_credentials(text);
        (void)machine::read_claude_oauth_token(env);
        break;
    default: (void)prices::parse_prices(text); break;
    }
    return 0;
}
