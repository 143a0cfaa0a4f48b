// The cached transcript list: a record replaces its namesake or goes to the front.

#include "runtime/cached_workspace.hpp"

#include <gtest/gtest.h>

namespace orvit {
namespace {

TEST(UpsertTranscript, ReplacesByIdOrPrepends) {
  std::vector<json> list = {{{"id", "a"}, {"title", "A"}}, {{"id", "b"}, {"title", "B"}}, {{"id", "a"}}};
  upsert_transcript_in_list(list, {{"id", "a"}, {"title", "A2"}});
  EXPECT_EQ(list[0], (json{{"id", "a"}, {"title", "A2"}}));
  EXPECT_EQ(list[2], (json{{"id", "a"}}));  // only the first match
  upsert_transcript_in_list(list, {{"id", "c"}});
  EXPECT_EQ(list.front(), (json{{"id", "c"}}));
  const auto before = list;
  for (const json& value : {json{{"id", 7}}, json{{"title", "no id"}}, json("c"), json(nullptr)}) {
    upsert_transcript_in_list(list, value);
  }
  EXPECT_EQ(list, before);
}

}  // namespace
}  // namespace orvit
