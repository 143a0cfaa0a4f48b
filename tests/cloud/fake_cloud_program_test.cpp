// Black-box: the fake-cloud program in a process of its own, and a recording that the backup had partly staged,
// finished by a resumed upload and transcribed.

#include <gmock/gmock.h>

#include "fake_cloud/fake_cloud_process.hpp"
#include "upload_fixture.hpp"

namespace orvit::cloud::testing {
namespace {

class FakeCloudProgram : public UploadTest {};

TEST_F(FakeCloudProgram, AStagedRecordingIsResumedAndTranscribed) {
  auto process = fake_cloud::FakeCloudProcess::start(ORVIT_FAKE_CLOUD_PROGRAM);
  CloudSettings settings = signed_in();
  settings.server_url = process->url();
  const std::string wav = "RIFF" + pattern_bytes(6'000'000 - 4);
  const auto path = write_file("mtg_board.wav", wav);

  const auto upload_id =
      run(client_.start_streaming_upload(settings, "mtg_board", "Board", "Zoom", std::nullopt, true));
  ASSERT_TRUE(upload_id.has_value()) << upload_id.error().full_chain();
  ASSERT_TRUE(run(client_.upload_streaming_chunk(settings, *upload_id, 0, wav.substr(0, 131'072))).has_value());
  ASSERT_TRUE(run(client_.upload_streaming_chunk(settings, *upload_id, 1, wav.substr(131'072, 1'048'576))).has_value());

  const auto record =
      run(client_.upload_meeting_file_resumable(settings, path, "Board", "Zoom", *upload_id, recorder()));
  ASSERT_TRUE(record.has_value()) << record.error().full_chain();
  const auto reports = progress();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], (Progress{0, wav.size()}));
  EXPECT_EQ(reports[1], (Progress{1'179'648, wav.size()})) << "resumed from the service's own count";
  EXPECT_EQ(reports.back(), (Progress{wav.size(), wav.size()}));

  HttpRequest status;
  status.url = process->url() + "/api/uploads/" + *upload_id;
  auto signed_status = OrvitDesktopApiClient::attach_auth_and_org(std::move(status), settings);
  ASSERT_TRUE(signed_status.has_value());
  const auto reply = run(client_.upload_http.send(std::move(*signed_status)));
  ASSERT_TRUE(reply.has_value());
  const json session = json::parse(reply->body);
  EXPECT_EQ(session.at("completed"), true);
  EXPECT_EQ(session.at("receivedBytes"), wav.size());
  EXPECT_EQ(session.at("finalizedTranscriptId"), record->id);

  const auto transcript = run(client_.get_transcript(settings, record->id));
  ASSERT_TRUE(transcript.has_value());
  EXPECT_EQ(transcript->at("text"), "Transcript of 6000000 bytes of audio.");
}

}  // namespace
}  // namespace orvit::cloud::testing
