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
