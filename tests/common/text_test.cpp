#include "common/text.hpp"

#include <gtest/gtest.h>

namespace orvit::text {
namespace {

TEST(Text, TrimAndCollapseUseTheWhiteSpaceProperty) {
  struct Case {
    std::string_view in, trimmed, collapsed;
  };
  for (const Case c : {
           Case{"  a  b  ", "a  b", "a b"},
           Case{"\xC2\xA0"
                "x\xE3\x80\x80",
                "x", "x"},  // NBSP, ideographic space
           Case{"\xE2\x80\xA8"
                "a\tb\xC2\x85",
                "a\tb", "a b"},  // line separator, NEL
           Case{"\xE2\x80\x8B"
                "z",
                "\xE2\x80\x8B"
                "z",
                "\xE2\x80\x8B"
                "z"},  // zero-width space is not White_Space
           Case{"a\r\n\r\nb", "a\r\n\r\nb", "a b"},
           Case{"   ", "", ""},
           Case{" \xff ", "\xff", "\xff"},
       }) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(collapse_white_space(c.in), c.collapsed) << c.in;
  }
}

TEST(Text, Utf8ValidityAndReplacement) {
  EXPECT_TRUE(is_valid_utf8("h\xC3\xA9llo \xF0\x9F\x8E\xA4"));
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bad)));
  }
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Text, CharacterCountingNeverSplitsACharacter) {
  const std::string s = "\xC3\xA9\xC3\xA9\xC3\xA9";  // three two-byte characters
  EXPECT_EQ(count_chars(s), 3u);
  EXPECT_EQ(take_chars(s, 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(take_chars(s, 10), s);
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

}  // namespace
}  // namespace orvit::text
