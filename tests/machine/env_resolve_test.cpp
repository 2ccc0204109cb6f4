#include <gtest/gtest.h>

#include "machine/env_resolve.hpp"
#include "support/fake_home.hpp"

using ledgerlark::machine::find_assignment;
using ledgerlark::machine::resolve_env_var;
using ledgerlark::test::FakeHome;

TEST(FindAssignment, LineRules) {
    struct Case {
        const char* text;
        std::optional<std::string> value;
    } cases[] = {
        {"export NAME=abc\n", "abc"},
        {"NAME='abc'\n", "abc"},
        {"NAME=\"abc\"\n", "abc"},
        {"NAME=\"abc\n", "\"abc"},             // no closing quote: kept
        {"NAME='abc\"\n", "'abc\""},           // quotes of two kinds: kept
        {"NAME=\"  spaced \"\n", "  spaced "},  // the inside is not trimmed
        {"NAME=abc # note\n", "abc # note"},   // an inline comment is part of the value
        {"  NAME=abc  \r\n", "abc"},
        {"\xE3\x80\x80NAME=abc\xC2\xA0\n", "abc"},  // Unicode spaces trimmed
        {"export   NAME=abc\n", "abc"},
        {"NAME=a=b\n", "a=b"},
        // Lines passed over, then a later line that matches.
        {"NAME=\nNAME=''\nNAME='\nNAME=ok\n", "ok"},
        {"NAME = abc\nNAMEX=abc\n#NAME=abc\nexport\tNAME=abc\nname=abc\n", std::nullopt},
        {"# export NAME=abc\n", std::nullopt},
        {"export #NAME=x\n", std::nullopt},
        {"NAME=a\nNAME=b\n", "a"},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_assignment(c.text, "NAME"), c.value) << c.text;
}

TEST(ResolveEnvVar, SourcesInOrder) {
    FakeHome home;
    home.write(".zshrc", "# shell set-up\nexport PATH=/usr/bin\nexport DUP=from_zshrc\nexport DUP=second\n");
    home.write(".bashrc", "DUP=from_bashrc\nexport QUOTED=\"q v\"\nONLY_BASHRC='b'\n");
    home.write(".profile", "PROFILE_VAR=abc\nEMPTY_IN_ENV=abc\n");
    home.write(".env", "DOTENV=1\n");
    home.write(".zprofile", "BAD_UTF8=\xFF\n");  // not UTF-8: the whole file is passed over
    home.write(".bash_profile", "BAD_UTF8=good\n");
    home.write(".claude/settings.json",
               R"({"env": {"FROM_SETTINGS": "s-value", "NUMBER": 5, "EMPTY": "", "DUP": "settings"}})");
    auto& env = home.env();
    env.set("PROCESS", "  spaced  ");
    env.set("EMPTY_IN_ENV", "");

    struct Case {
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"PROCESS", "  spaced  "},  // the process value is returned unchanged
        {"EMPTY_IN_ENV", "abc"},    // empty in the process: the files are searched
        {"DUP", "from_zshrc"},      // first line of the first file wins
        {"QUOTED", "q v"},
        {"ONLY_BASHRC", "b"},
        {"PROFILE_VAR", "abc"},
        {"DOTENV", "1"},
        {"BAD_UTF8", "good"},
        {"FROM_SETTINGS", "s-value"},
        {"NUMBER", std::nullopt},
        {"EMPTY", std::nullopt},
        {"MISSING", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_env_var(c.name, env), c.value) << c.name;
}

TEST(ResolveEnvVar, WithoutHomeOnlyTheProcess) {
    FakeHome home;
    home.write(".zshrc", "A=file\n");
    auto& env = home.env();
    env.set("B", "process");
    EXPECT_EQ(resolve_env_var("A", env, std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_env_var("B", env, std::nullopt), "process");
    env.unset("HOME");
    EXPECT_EQ(resolve_env_var("A", env), std::nullopt);
    env.set("HOME", "");
    EXPECT_EQ(resolve_env_var("A", env), std::nullopt);
}

TEST(ResolveEnvVar, UnreadableSourcesAreNothing) {
    FakeHome home;
    home.fifo(".zshrc");  // must not hang
    home.mkdir(".bashrc");
    home.write(".profile", "A=from_profile\n");
    home.write(".claude/settings.json", "{not json");
    EXPECT_EQ(resolve_env_var("A", home.env()), "from_profile");
    EXPECT_EQ(resolve_env_var("B", home.env()), std::nullopt);
    home.write(".claude/settings.json", R"({"env": ["B"]})");
    EXPECT_EQ(resolve_env_var("B", home.env()), std::nullopt);
}
