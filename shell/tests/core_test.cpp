// The shell's platform-neutral pieces: permission scopes, the wire format,
// the listener registry and corrupt assets.
#include <gtest/gtest.h>

#include <kelvora/shell/engine/bridge.h>
#include <kelvora/shell/engine/events.h>
#include <kelvora/shell/assets.h>
#include <kelvora/shell/permissions.h>
#include <kelvora/shell/engine/zoom.h>

namespace {

// A '*' stands for any run of characters, including none and including '/' and '?'. The pattern
// must cover the whole text: "a*b*c" refuses "aXbY" because nothing matches the final c.
TEST(Permissions, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"https://*", "https://example.com/a?b", true},
      {"https://*", "https://", true},
      {"https://*", "http://example.com", false},
      {"http://*", "https://example.com", false},
      {"mailto:*", "mailto:a@b.c", true},
      {"tel:*", "file:///etc/passwd", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kelvora::shell::glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Window and operation must both be listed, and names compare case-sensitively. URL scopes are
// kept per operation; one without a scope accepts any text.
TEST(Permissions, GrantsOnlyListedOperationsToListedWindows) {
  kelvora::shell::PermissionSet set;
  set.windows = {"main"};
  set.granted = {"plugin:event|listen", "plugin:opener|open_url"};
  set.url_scopes["plugin:opener|open_url"] = {"https://*", "mailto:*"};
  EXPECT_TRUE(set.grants("main", "plugin:event|listen"));
  EXPECT_FALSE(set.grants("other", "plugin:event|listen"));
  EXPECT_FALSE(set.grants("main", "plugin:window|set_size"));
  EXPECT_FALSE(set.grants("main", "plugin:event|LISTEN"));
  EXPECT_TRUE(set.url_in_scope("plugin:opener|open_url", "https://kelvora.tr"));
  EXPECT_FALSE(set.url_in_scope("plugin:opener|open_url", "file:///etc/passwd"));
  EXPECT_TRUE(set.url_in_scope("plugin:event|listen", "anything"));  // no scope
}

TEST(Bridge, DecodesCallsAndRejectsMalformedOnes) {
  auto ok = kelvora::shell::detail::decode_call(R"({"cmd":"start_recording","args":{}})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "start_recording");
  // Absent args decode to an object, so the call is still valid. Args of another type, such as [1]
  // below, make the whole call fail.
  auto no_args = kelvora::shell::detail::decode_call(R"({"cmd":"x"})");
  ASSERT_TRUE(no_args.ok());
  EXPECT_TRUE(no_args->args.is_object());
  // The last case is well-formed JSON apart from the byte 0xFF, which cannot occur in UTF-8.
  for (const char* bad :
       {"", "null", "[]", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"x","args":[1]})", "{\"cmd\":\"\xff\"}"}) {
    EXPECT_FALSE(kelvora::shell::detail::decode_call(bad).ok()) << bad;
  }
}

TEST(Bridge, RepliesWithInvalidUtf8DoNotThrow) {
  // 0xC3 opens a two-byte sequence, but 0x28 does not continue it, and 0xFF is invalid anywhere.
  std::string broken = "ok \xc3\x28 \xff";
  std::string text;
  ASSERT_NO_THROW(text = kelvora::shell::detail::encode_reply(kelvora::shell::Reply::failure(broken)));
  auto parsed = kelvora::shell::Json::parse(text);
  EXPECT_FALSE(parsed["ok"].get<bool>());
  // Only the intact prefix is compared, which leaves open how the broken bytes are replaced.
  EXPECT_TRUE(parsed["value"].get<std::string>().starts_with("ok "));
  ASSERT_NO_THROW(kelvora::shell::detail::delivery_script(1, kelvora::shell::Json{{"payload", broken}}));
}

TEST(Events, ListenersAreScopedToTheirWindowAndEvent) {
  kelvora::shell::detail::EventRegistry registry;
  auto a = registry.add("main", "recording-silence", 7, "");
  auto b = registry.add("main", "recording-error", 8, "");
  registry.add("other", "recording-silence", 9, "");
  EXPECT_EQ(registry.matching("recording-silence").size(), 2u);
  EXPECT_EQ(registry.matching("recording-silence", "main").size(), 1u);
  // Removal needs window, event and id to agree. The failed attempt must leave the listener in
  // place, since the next line removes it successfully and the one after finds it gone.
  EXPECT_FALSE(registry.remove("main", "recording-error", a));  // wrong event name
  EXPECT_TRUE(registry.remove("main", "recording-silence", a));
  EXPECT_FALSE(registry.remove("main", "recording-silence", a));
  // Listener b is the only one for recording-error, so clearing its window must leave no match for
  // that event.
  registry.clear_window("main");
  EXPECT_TRUE(registry.matching("recording-error").empty());
  EXPECT_NE(a, b);
}

TEST(Assets, CorruptDataIsAnErrorNotACrash) {
  static const std::uint8_t kGarbage[] = {1, 2, 3, 4, 5};
  kelvora::shell::Asset asset{"/x.js", "text/javascript", kGarbage, 100};
  // The failure has to arrive as a Result; the declared size of 100 does not match any real
  // content here.
  EXPECT_FALSE(kelvora::shell::AssetTable::decompress(asset).ok());
}

TEST(Zoom, KeyboardStepsThroughTheLevelsAndStopsAtTheEnds) {
  using kelvora::shell::ZoomStep;
  struct Case {
    double from;
    ZoomStep step;
    double to;
  } cases[] = {
      {1.0, ZoomStep::kIn, 1.1},  {1.75, ZoomStep::kIn, 2.0},   {2.5, ZoomStep::kIn, 3.0},
      {3.0, ZoomStep::kIn, 3.0},  {1.0, ZoomStep::kOut, 0.9},   {0.67, ZoomStep::kOut, 0.5},
      {0.5, ZoomStep::kOut, 0.5}, {2.0, ZoomStep::kReset, 1.0}, {0.5, ZoomStep::kReset, 1.0},
      {1.3, ZoomStep::kIn, 1.5},  {1.3, ZoomStep::kOut, 1.25},  {5.0, ZoomStep::kOut, 3.0},
      {0.1, ZoomStep::kIn, 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(kelvora::shell::next_zoom_level(c.from, c.step), c.to)
        << c.from << " step " << static_cast<int>(c.step);
  }
}

}  // namespace
