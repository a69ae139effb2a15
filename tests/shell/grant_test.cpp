/*
 * Tests the rules that decide which window may call which plugin command. check_grant answers one
 * call from its command name, window label and calling context. The list behind it, the prefix
 * test that tells service commands from the program's own, and the glob matcher are each checked
 * on their own, so a failure points at the layer that changed.
 */
#include "config/grant.h"

#include <gtest/gtest.h>

namespace sealbook::config {
namespace {

TEST(Grant, TableOfCalls) {
  struct Case {
    std::string_view name;
    std::string_view window;
    CallContext context;
    bool allowed;
  };
  // The refused rows are mostly near misses: another command of a plugin that has grants, a window
  // label that merely begins with "main", and a granted command called from a remote page.
  const Case cases[] = {
      {"plugin:app|version", "main", CallContext::Local, true},
      {"plugin:dialog|open", "main", CallContext::Local, true},
      {"plugin:dialog|save", "main", CallContext::Local, true},
      {"plugin:dialog|ask", "main", CallContext::Local, true},
      {"plugin:fs|read_dir", "main", CallContext::Local, true},
      {"plugin:fs|read_file", "main", CallContext::Local, true},
      {"plugin:fs|write_file", "main", CallContext::Local, true},
      {"plugin:process|restart", "main", CallContext::Local, true},
      {"plugin:updater|check", "main", CallContext::Local, true},
      {"plugin:fs|stat", "main", CallContext::Local, false},
      {"plugin:fs|watch", "main", CallContext::Local, false},
      {"plugin:fs|open", "main", CallContext::Local, false},
      {"plugin:window|close", "main", CallContext::Local, false},
      {"plugin:opener|open_path", "main", CallContext::Local, false},
      {"plugin:process|exit", "main", CallContext::Local, false},
      {"plugin:fs|read_dir", "other", CallContext::Local, false},
      {"plugin:fs|read_dir", "mainx", CallContext::Local, false},
      {"plugin:fs|read_dir", "main", CallContext::Remote, false},
      {"plugin:", "main", CallContext::Local, false},
  };
  for (const auto& c : cases) {
    // An empty result means the call is allowed; otherwise it holds the refusal text, hence the
    // negation below.
    auto refused = check_grant(c.name, c.window, c.context);
    EXPECT_EQ(!refused.has_value(), c.allowed) << c.name << " from " << c.window;
    if (refused) {
      EXPECT_EQ(*refused, "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

TEST(Grant, EveryEntryIsForWindowMainFromTheAppOrigin) {
  // Pins the size of the list, so a grant added or dropped has to be acknowledged here.
  EXPECT_EQ(allowed_commands().size(), 11u);
  for (const auto& cmd : allowed_commands()) {
    EXPECT_TRUE(is_service_command(cmd.name)) << cmd.name;
    // Must stop on failure, because entries[0] is read next.
    ASSERT_EQ(cmd.entries.size(), 1u);
    EXPECT_EQ(cmd.entries[0].window_pattern, "main");
    EXPECT_EQ(cmd.entries[0].context, CallContext::Local);
  }
}

TEST(Grant, OwnCommandsAreNotServiceCommands) {
  EXPECT_FALSE(is_service_command("get_record_count"));
  EXPECT_FALSE(is_service_command("nope"));
  EXPECT_FALSE(is_service_command("plugin"));
  // The colon decides: "plugin" alone is not a service command, while "plugin:x" is one even
  // though nothing grants it.
  EXPECT_TRUE(is_service_command("plugin:x"));
}

TEST(Grant, GlobMatch) {
  struct Case {
    std::string_view pattern, text;
    bool match;
  };
  // A star may match nothing, a question mark needs exactly one character, and the pattern must
  // use up the whole text: "a*b" fails on "abc" because the c is left over.
  const Case cases[] = {{"main", "main", true},     {"main", "main2", false},
                        {"m*", "main", true},       {"*", "", true},
                        {"m?in", "main", true},     {"m?in", "mn", false},
                        {"a*b*c", "axxbyyc", true}, {"a*b", "abc", false}};
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

}  // namespace
}  // namespace sealbook::config
