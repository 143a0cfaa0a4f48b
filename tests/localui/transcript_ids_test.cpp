// Transcript ids, the cached list, the local recording lookup and the workspace audio policy.

#include "localui/transcript_ids.hpp"

#include <gtest/gtest.h>

#include "endpoint_fixture.hpp"

namespace orvit::localui {
namespace {

using fixtures::EndpointTest;

TEST(PathSafeId, RefusesSeparatorsParentsAndControls) {
  for (std::string_view id : {"abc", "mtg_0123456789ab", "a.b", "caf\xC3\xA9"}) EXPECT_TRUE(is_path_safe_id(id)) << id;
  for (std::string_view id : {"a/b", "a\\b", "..", "a..b", "a\nb", "a\x7F"}) {
    EXPECT_FALSE(is_path_safe_id(id)) << id;
  }
  EXPECT_FALSE(is_path_safe_id(std::string_view("a\0b", 3)));
}

class TranscriptIdsTest : public EndpointTest {
 protected:
  std::optional<std::string> resolve(std::string_view id) { return resolve_effective_transcript_id(*rt_, id); }
};

TEST_F(TranscriptIdsTest, ResolveLocalAndCloudIds) {
  const auto with_remote = pending_session(1000, "tx_remote");
  const auto blank_remote = pending_session(1000, "   ");
  const auto no_remote = pending_session(1000);
  EXPECT_EQ(resolve("tx_cloud"), "tx_cloud");
  EXPECT_EQ(resolve(with_remote.session_id), "tx_remote");
  EXPECT_EQ(resolve(blank_remote.session_id), std::nullopt);
  EXPECT_EQ(resolve(no_remote.session_id), std::nullopt);
  EXPECT_EQ(resolve("mtg_000000000000"), std::nullopt);  // no such session
  EXPECT_EQ(resolve("mtg_../../x"), std::nullopt);
  EXPECT_EQ(resolve("tx/../x"), std::nullopt);
  EXPECT_EQ(resolve("mtg_NOTHEX"), std::nullopt);

  // The recording meeting answers from memory, even before its metadata says anything.
  SpoolSessionMeta live;
  live.session_id = "mtg_aaaaaaaaaaaa";
  live.remote_transcript_id = "tx_live";
  rt_->state->with([&](RuntimeMutableState& s) { s.active_meeting = live; });
  EXPECT_EQ(resolve("mtg_aaaaaaaaaaaa"), "tx_live");
}

TEST_F(TranscriptIdsTest, LocalWavNeedsMoreThanAHeader) {
  const auto session = pending_session(1000, "tx_1");
  const auto header_only = pending_session(44, "tx_2");
  auto by_id = find_local_spool_wav_for_id(*rt_, session.session_id);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->path, rt_->spool.wav_path(session.session_id));
  EXPECT_EQ(by_id->session_id, session.session_id);
  auto by_remote = find_local_spool_wav_for_id(*rt_, "tx_1");
  ASSERT_TRUE(by_remote);
  EXPECT_EQ(by_remote->session_id, session.session_id);
  EXPECT_EQ(find_local_spool_wav_for_id(*rt_, header_only.session_id), std::nullopt);
  EXPECT_EQ(find_local_spool_wav_for_id(*rt_, "tx_2"), std::nullopt);
  EXPECT_EQ(find_local_spool_wav_for_id(*rt_, "tx_unknown"), std::nullopt);
  EXPECT_EQ(find_local_spool_wav_for_id(*rt_, "../spool/" + session.session_id), std::nullopt);
}

TEST_F(TranscriptIdsTest, ZeroAudioPolicy) {
  set_orgs({
      {{"id", "org_zero"}, {"settings", {{"zeroAudioPersist", true}}}},
      {{"id", "org_days"}, {"settings", {{"audioRetentionDays", 0}}}},
      {{"id", "org_float"}, {"settings", {{"audioRetentionDays", 0.0}}}},
      {{"id", "org_snake"}, {"settings", {{"zero_audio_persist", true}}}},
      {{"id", "org_snake_days"}, {"settings", {{"audio_retention_days", 0}}}},
      {{"id", "org_camel_wins"}, {"settings", {{"zeroAudioPersist", false}, {"zero_audio_persist", true}}}},
      {{"id", "org_keep"}, {"settings", {{"audioRetentionDays", 30}, {"zeroAudioPersist", "true"}}}},
      {{"id", "org_no_settings"}},
      {{"id", "personal"}, {"settings", {{"zeroAudioPersist", true}}}},
  });
  struct Case {
    std::optional<std::string> org;
    bool expected;
  } cases[] = {
      {"org_zero", true},       {" org_days ", true},      {"org_float", false}, {"org_snake", true},
      {"org_snake_days", true}, {"org_camel_wins", false}, {"org_keep", false},  {"org_no_settings", false},
      {"PERSONAL", false},      {"Personal", false},       {"unknown", false},   {std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_org_zero_audio_persist_desktop(*rt_, c.org, false), c.expected) << c.org.value_or("(none)");
  }
  sign_in("org_zero");
  EXPECT_TRUE(is_org_zero_audio_persist_desktop(*rt_, std::nullopt, true));
  EXPECT_TRUE(is_org_zero_audio_persist_desktop(*rt_, "  ", true));
  EXPECT_TRUE(is_org_zero_audio_persist_desktop(*rt_, "personal", true));  // does not count: the active one does
  EXPECT_FALSE(is_org_zero_audio_persist_desktop(*rt_, "org_keep", true));
  EXPECT_FALSE(is_org_zero_audio_persist_desktop(*rt_, std::nullopt, false));
}

}  // namespace
}  // namespace orvit::localui
