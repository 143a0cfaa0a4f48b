#include "common/json.hpp"

#include <gtest/gtest.h>

namespace orvit {
namespace {

TEST(StrictJson, RefusesDuplicateKeysAtAnyDepthButAllowsThemInSiblingObjects) {
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_json_strict(R"({"o":{"k":1,"k":1}})"));
  EXPECT_FALSE(parse_json_strict(R"([{"x":1},{"y":1,"y":2}])"));
  EXPECT_TRUE(parse_json_strict(R"([{"k":1},{"k":2}])"));
  EXPECT_TRUE(parse_json_strict(R"({"k":{"k":{"k":1}}})"));
  // A closed object's keys leave with it; the enclosing object's own keys still count.
  EXPECT_TRUE(parse_json_strict(R"({"a":{"b":1},"b":2})"));
  EXPECT_TRUE(parse_ordered_json_strict(R"({"a":[{"b":1}],"b":2})"));
  EXPECT_FALSE(parse_json_strict(R"({"a":{},"a":1})"));
  EXPECT_FALSE(parse_ordered_json_strict(R"({"a":{"b":{}},"a":1})"));
}

// Nesting `depth` levels deep, alternating arrays and objects, with `inner` at the bottom.
std::string nested(std::size_t depth, std::string_view inner = "1") {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : "{\"k\":";
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return open + std::string(inner) + close;
}

TEST(StrictJson, RefusesNestingPastTheDepthCapAtItsEdge) {
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth)));
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth - 1, "[]")));
  EXPECT_FALSE(parse_json_strict(nested(kMaxJsonDepth, "[]")));
  const auto too_deep = parse_ordered_json_strict(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().kind(), ErrorKind::kParse);
  // A 2 MiB body of nothing but openings is refused without building anything.
  EXPECT_FALSE(parse_json_strict(std::string(2 * 1024 * 1024, '[')));
  // Brackets inside strings are text, escaped quotes included; closings past the top do not lend depth.
  const std::string brackets(200, '[');
  EXPECT_TRUE(parse_json_strict(nested(kMaxJsonDepth, "\"" + brackets + "\\\"" + brackets + "\"")));
  EXPECT_TRUE(json_depth_within("]]]]" + nested(kMaxJsonDepth)));
  EXPECT_FALSE(json_depth_within("]]]]" + nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(json_depth_within(R"(["\\", [1]])", 1));
}

TEST(StrictJson, RefusesIllFormedTextAndInvalidUtf8WithoutThrowing) {
  for (std::string_view bad : {"", "{", "{\"a\":}", "[1,]", "\"\xff\"", "{\"\xc3\x28\":1}", "nul"}) {
    auto parsed = parse_json_strict(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().kind(), ErrorKind::kParse);
  }
}

TEST(StrictJson, NumberKindsForU64) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case c :
       {Case{R"({"n":1500})", true}, Case{R"({"n":1500.5})", false}, Case{R"({"n":-1})", false},
        Case{R"({"n":1e30})", false}, Case{R"({"n":18446744073709551615})", true},
        Case{R"({"n":18446744073709551616})", false}, Case{R"({"n":null})", false}, Case{R"({"n":"5"})", false}}) {
    auto parsed = parse_json_strict(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(json_field::u64(*parsed, "n").has_value(), c.ok) << c.text;
  }
}

// What a request body or a service answer holds is used as far as it goes: anything but a member of the right type
// reads as absent, also when the value is no object at all.
TEST(LenientMembers, OnlyAMemberOfTheRightTypeIsRead) {
  struct Case {
    const char* text;
    std::optional<std::string> string;
    std::optional<std::string> trimmed;
    std::optional<bool> boolean;
  };
  const std::vector<Case> cases = {{R"({"k":" v "})", " v ", "v", std::nullopt},
                                   {R"({"k":"  "})", "  ", std::nullopt, std::nullopt},
                                   {R"({"k":true})", std::nullopt, std::nullopt, true},
                                   {R"({"k":false})", std::nullopt, std::nullopt, false},
                                   {R"({"k":null})", std::nullopt, std::nullopt, std::nullopt},
                                   {R"({"k":1})", std::nullopt, std::nullopt, std::nullopt},
                                   {R"({"other":"v"})", std::nullopt, std::nullopt, std::nullopt},
                                   {R"(["k","v"])", std::nullopt, std::nullopt, std::nullopt},
                                   {R"("k")", std::nullopt, std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    const json value = *parse_json_strict(c.text);
    EXPECT_EQ(string_member(value, "k"), c.string) << c.text;
    EXPECT_EQ(trimmed_member(value, "k"), c.trimmed) << c.text;
    EXPECT_EQ(bool_member(value, "k"), c.boolean) << c.text;
  }
}

TEST(JsonWriting, PrettyKeepsOrderHasNoFinalNewlineAndReplacesInvalidUtf8) {
  ordered_json o;
  o["z"] = 1;
  o["a"] = nullptr;
  o["s"] = std::string("ok\xff");
  EXPECT_EQ(dump_pretty(o), "{\n  \"z\": 1,\n  \"a\": null,\n  \"s\": \"ok\xEF\xBF\xBD\"\n}");
  json sorted;
  sorted["z"] = 1;
  sorted["a"] = 2;
  EXPECT_EQ(dump_compact(sorted), R"({"a":2,"z":1})");
}

}  // namespace
}  // namespace orvit
