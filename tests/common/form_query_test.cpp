#include "common/form_query.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace orvit::form_query {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs flat(const std::vector<Pair>& pairs) {
  Pairs out;
  for (const auto& p : pairs) out.emplace_back(p.key, p.value);
  return out;
}

TEST(FormQuery, StrictSplitsDecodesAndRefusesBadText) {
  struct Case {
    std::string_view query;
    std::optional<Pairs> want;
  };
  const std::vector<Case> cases = {
      {"", Pairs{}},
      {"a=1&&b=x+y%21&a=2", Pairs{{"a", "1"}, {"b", "x y!"}, {"a", "2"}}},
      {"flag&k=", Pairs{{"flag", ""}, {"k", ""}}},
      {"k=a=b", Pairs{{"k", "a=b"}}},
      {"k=%E2%9C%93", Pairs{{"k", "\u2713"}}},
      {"k=%zz", std::nullopt},
      {"k=%4", std::nullopt},
      {"k=%FF", std::nullopt},
      {"%C3=v", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_strict(c.query);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.query;
    if (got) {
      EXPECT_EQ(flat(*got), *c.want) << c.query;
    }
  }
  EXPECT_EQ(decode_strict("a+b", false), "a+b");
}

TEST(FormQuery, LenientKeepsBadEscapesAndRepairsUtf8) {
  EXPECT_EQ(flat(parse_lenient("t=%zz+1&&o=%FFx&t=2")), (Pairs{{"t", "%zz+1"}, {"o", "\uFFFDx"}, {"t", "2"}}));
}

}  // namespace
}  // namespace orvit::form_query
