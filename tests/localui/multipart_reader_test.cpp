// The streaming multipart reader on well-formed bodies split at every byte, and on hostile ones.

#include "localui/http/multipart_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvit::localui {
namespace {

// Runs the reader over `pieces` and renders what it reported: "[name|file|type]" for a part head, the data
// joined, "/" for a part end, "DONE" or "ERROR(in part)" / "ERROR" at the end.
std::string transcript(std::string_view boundary, const std::vector<std::string>& pieces) {
  MultipartReader reader{std::string(boundary)};
  std::string out;
  std::size_t next_piece = 0;
  for (;;) {
    switch (reader.next()) {
      case MultipartReader::Kind::kNeedMore:
        if (next_piece < pieces.size()) {
          reader.feed(pieces[next_piece++]);
        } else {
          reader.end_of_input();
        }
        break;
      case MultipartReader::Kind::kPartBegin: {
        const auto& h = reader.head();
        out += "[" + h.name.value_or("-") + "|" + h.file_name.value_or("-") + "|" + h.content_type + "]";
        break;
      }
      case MultipartReader::Kind::kData:
        EXPECT_FALSE(reader.data().empty());
        out += reader.data();
        break;
      case MultipartReader::Kind::kPartEnd:
        out += "/";
        break;
      case MultipartReader::Kind::kDone:
        return out + "DONE";
      case MultipartReader::Kind::kError:
        return out + (reader.in_part() ? "ERROR(in part)" : "ERROR");
    }
  }
}

std::vector<std::string> bytewise(std::string_view body) {
  std::vector<std::string> out;
  for (const char c : body) out.emplace_back(1, c);
  return out;
}

const std::string kBody =
    "preamble to skip\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "Team sync\r\n"
    "--XyZ  \t\r\n"
    "content-disposition: form-data; name=\"audio\"; filename=\"a \\\"b\\\".wav\"\r\n"
    "CONTENT-TYPE: audio/wav\r\n"
    "\r\n"
    "RIFF\r\n--XyQ\r\n-XyZ--XyZ\r--XyZx\r\n"
    "--XyZ--\r\n"
    "epilogue --XyZ garbage";
const std::string kExpected =
    "[title|-|]Team sync/[audio|a \"b\".wav|audio/wav]RIFF\r\n--XyQ\r\n-XyZ--XyZ\r--XyZx/DONE";

TEST(MultipartReader, SameOutcomeWhateverTheSplit) {
  EXPECT_EQ(transcript("XyZ", {kBody}), kExpected);
  EXPECT_EQ(transcript("XyZ", bytewise(kBody)), kExpected);
  for (std::size_t cut = 1; cut < kBody.size(); ++cut) {
    ASSERT_EQ(transcript("XyZ", {kBody.substr(0, cut), kBody.substr(cut)}), kExpected) << cut;
  }
}

TEST(MultipartReader, WellFormedVariants) {
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      // The first delimiter opens the body directly, a part head may be empty, a part may hold nothing.
      {"--b\r\n\r\nx\r\n--b\r\nContent-Disposition: form-data; name=f\r\n\r\n\r\n--b--", "[-|-|]x/[f|-|]/DONE"},
      // filename* wins over filename when it decodes; an unusable one is ignored.
      {"--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"plain.wav\"; "
       "filename*=UTF-8''caf%C3%A9.wav\r\n\r\n1\r\n--b--",
       "[file|caf\xC3\xA9.wav|]1/DONE"},
      {"--b\r\nContent-Disposition: form-data; name=\"file\"; filename*=latin1''x.wav; "
       "filename=\"y.wav\"\r\n\r\n1\r\n--b--",
       "[file|y.wav|]1/DONE"},
      // Parameters keep their first value; unknown headers are ignored.
      {"--b\r\nX-Other: 1\r\nContent-Disposition: form-data; name=\"a\"; name=\"b\"\r\n\r\nv\r\n--b--", "[a|-|]v/DONE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript("b", {c.body}), c.expected) << c.body;
    EXPECT_EQ(transcript("b", bytewise(c.body)), c.expected) << c.body;
  }
}

TEST(MultipartReader, HostileBodiesAreRefused) {
  const std::string big_head =
      "--b\r\nX: " + std::string(MultipartReader::kMaxPartHeadBytes, 'h') + "\r\n\r\nv\r\n--b--";
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {"", "ERROR"},
      {"no boundary at all", "ERROR"},
      {"--b", "ERROR"},
      {"--b\r\n", "ERROR"},
      {"--bx\r\n\r\nv\r\n--b--", "ERROR"},  // a longer boundary is not this boundary
      {"--b\r\nContent-Disposition: form-data; name=a\r\n", "ERROR"},
      {"--b\r\nno colon here\r\n\r\nv\r\n--b--", "ERROR"},
      {"--b\r\n: empty name\r\n\r\nv\r\n--b--", "ERROR"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\ncut in the middle",
       "[a|-|]cut in the middleERROR(in part)"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--b", "[a|-|]v/ERROR"},
      {"--b\r\nContent-Disposition: form-data; name=a\r\n\r\nv\r\n--b\r\n", "[a|-|]v/ERROR"},
      {"--b" + std::string(300, ' ') + "\r\n\r\nv\r\n--b--", "ERROR"},
      {big_head, "ERROR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transcript("b", {c.body}), c.expected) << c.body.substr(0, 80);
    EXPECT_EQ(transcript("b", bytewise(c.body)), c.expected) << c.body.substr(0, 80);
  }
}

TEST(MultipartReader, DataIsHandedOutWithoutWaitingForTheDelimiter) {
  MultipartReader reader("b");
  reader.feed("--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n");
  ASSERT_EQ(reader.next(), MultipartReader::Kind::kPartBegin);
  EXPECT_TRUE(reader.in_part());
  const std::string chunk(1 << 20, 'a');
  reader.feed(chunk);
  ASSERT_EQ(reader.next(), MultipartReader::Kind::kData);
  EXPECT_EQ(reader.data().size(), chunk.size() - std::string("\r\n--b").size() + 1);
  EXPECT_EQ(reader.next(), MultipartReader::Kind::kNeedMore);
}

TEST(MultipartBoundary, FromTheContentType) {
  struct Case {
    std::string_view content_type;
    std::optional<std::string> expected;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=utf-8; boundary=x1", "x1"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"multipart/form-data; boundary=\"a\rb\"", std::nullopt},
      {"text/plain; boundary=abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(multipart_boundary(c.content_type), c.expected) << c.content_type;
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(201, 'a')), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=" + std::string(200, 'a')), std::string(200, 'a'));
}

}  // namespace
}  // namespace orvit::localui
