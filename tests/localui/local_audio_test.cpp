// Byte ranges and local audio answers: the range table, the 206/416/404 answers on real files, and the body
// streamed in bounded pieces.

#include "localui/local_audio.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "endpoint_fixture.hpp"

namespace orvit::localui {
namespace {

using fixtures::EndpointTest;
namespace fs = std::filesystem;
using fixtures::wav_bytes;
using Span = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

TEST(ParseLocalByteRange, TableOnAThousandByteFile) {
  struct Case {
    std::string_view value;
    Span expected;
  } cases[] = {
      {"bytes=0-99", std::pair{0, 99}},
      {"bytes=900-", std::pair{900, 999}},
      {"bytes=-100", std::pair{900, 999}},
      {"bytes=-5000", std::pair{0, 999}},
      {"bytes=0-5000", std::pair{0, 999}},
      {"bytes=1000-", std::nullopt},
      {"bytes=5-3", std::nullopt},
      {"bytes=-0", std::nullopt},
      {"bytes=0-99, 200-299", std::pair{0, 99}},
      {"0-99", std::nullopt},
      {"  bytes=10-19  ", std::pair{10, 19}},
      {"bytes=10", std::nullopt},
      {"bytes=-", std::nullopt},
      {"bytes=x-5", std::nullopt},
      {"bytes=+5-9", std::nullopt},
      {"bytes=5-9x", std::nullopt},
      {"bytes=99999999999999999999-", std::nullopt},
      {"bytes=0-99999999999999999999", std::nullopt},
      {"items=0-99", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_local_byte_range(c.value, 1000), c.expected) << c.value;
  }
  EXPECT_EQ(parse_local_byte_range("bytes=0-0", 0), std::nullopt);
  EXPECT_EQ(parse_local_byte_range("bytes=-1", 1), (Span{std::pair{0, 0}}));
}

TEST(AttachmentDisposition, AQuoteOrABackslashCannotEndTheName) {
  EXPECT_EQ(attachment_disposition("recording-a\"b\\c.wav"), "attachment; filename=\"recording-a_b_c.wav\"");
}

TEST(VisibleRangeHeader, OnlyVisibleAsciiCounts) {
  HeaderList ascii;
  ascii.add("RANGE", "bytes=0-9");
  EXPECT_EQ(visible_range_header(ascii), "bytes=0-9");
  HeaderList other;
  other.add("Range", "bytes=0-9\xC3\xA9");
  EXPECT_EQ(visible_range_header(other), std::nullopt);
  EXPECT_EQ(visible_range_header(HeaderList{}), std::nullopt);
}

class LocalAudioAnswerTest : public EndpointTest {
 protected:
  fs::path file(std::string name, std::size_t bytes) {
    fs::path path = dir_ / name;
    testing_support::write_file(path, wav_bytes(bytes));
    return path;
  }
  // Drops the file's pages from the page cache (where the file system allows it), then reads `cached_bytes` from
  // its start back in, so an answer finds the file out of the cache or only partly in it.
  static void evict_from_page_cache(const fs::path& path, std::size_t cached_bytes = 0) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fdatasync(fd), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM), 0);  // no read-ahead past `cached_bytes`
    std::string head(cached_bytes, '\0');
    ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ::close(fd);
  }
  HttpResponse serve(const fs::path& path, std::optional<std::string> range,
                     std::optional<std::string> name = std::nullopt) {
    return call(serve_local_audio_file(async_, path, std::move(range), std::move(name)));
  }
};

TEST_F(LocalAudioAnswerTest, RangeOfAWavIsPartialWithItsSpan) {
  const auto path = file("a.wav", 10'044);
  auto res = serve(path, "bytes=0-99");
  EXPECT_EQ(res.status, 206);
  EXPECT_EQ(res.content_type, "audio/wav");
  EXPECT_EQ(res.body_length, 100u);
  EXPECT_EQ(header(res, "Content-Range"), "bytes 0-99/10044");
  EXPECT_EQ(header(res, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(res, "Content-Disposition"), std::nullopt);
  EXPECT_EQ(body_of(res), wav_bytes(10'044).substr(0, 100));

  auto tail = serve(path, "bytes=-44");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(header(tail, "Content-Range"), "bytes 10000-10043/10044");
  EXPECT_EQ(body_of(tail), wav_bytes(10'044).substr(10'000));
}

TEST_F(LocalAudioAnswerTest, UnsatisfiableRangeIs416WithTheLength) {
  const auto path = file("a.wav", 1000);
  for (const char* range : {"bytes=1000-", "bytes=5-3", "", "0-99"}) {
    auto res = serve(path, range);
    EXPECT_EQ(res.status, 416) << range;
    EXPECT_EQ(header(res, "Content-Range"), "bytes */1000") << range;
    EXPECT_FALSE(res.body_source) << range;
    EXPECT_EQ(res.body, "") << range;
  }
}

TEST_F(LocalAudioAnswerTest, WholeFileStreamsInBoundedPieces) {
  const std::size_t size = 3 * kMaxBodyPiece + 17;
  auto res = serve(file("a.wav", size), std::nullopt, "recording-x.wav");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body_length, size);
  EXPECT_EQ(header(res, "Content-Disposition"), "attachment; filename=\"recording-x.wav\"");
  EXPECT_EQ(header(res, "Content-Range"), std::nullopt);
  EXPECT_EQ(body_of(res), wav_bytes(size));
}

// Answers read what the page cache holds without waiting and the rest on the blocking pool: whichever way a piece
// comes, the bytes are the file's.
TEST_F(LocalAudioAnswerTest, FilesOutOfThePageCacheOrPartlyInItGiveTheSameBytes) {
  const std::size_t size = 3 * kMaxBodyPiece + 17;
  const std::string bytes = wav_bytes(size);
  const auto path = file("a.wav", size);
  struct Case {
    std::size_t cached_bytes;
    std::optional<std::string> range;
    std::size_t first;
    std::size_t count;
  } cases[] = {
      {0, "bytes=100-65635", 100, 65'536},           {0, std::nullopt, 0, size},
      {40'960, "bytes=0-131071", 0, 131'072},        {40'960, std::nullopt, 0, size},
      {kMaxBodyPiece + 8192, std::nullopt, 0, size},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.cached_bytes) + " " + c.range.value_or("whole");
    evict_from_page_cache(path, c.cached_bytes);
    auto res = serve(path, c.range);
    EXPECT_EQ(res.status, c.range ? 206 : 200) << label;
    EXPECT_EQ(res.body_length, c.count) << label;
    EXPECT_EQ(body_of(res), bytes.substr(c.first, c.count)) << label;
  }
}

TEST_F(LocalAudioAnswerTest, MissingHeaderOnlyAndSpecialFilesAre404) {
  const fs::path missing = dir_ / "missing.wav";
  const fs::path header_only = file("empty.wav", 44);
  const fs::path target = file("target.wav", 5000);
  const fs::path link = dir_ / "link.wav";
  fs::create_symlink(target, link);
  const fs::path fifo = dir_ / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder.wav";
  fs::create_directory(folder);
  for (const auto& path : {missing, header_only, link, fifo, folder}) {
    auto res = serve(path, "bytes=0-9");
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_EQ(body_of(res), "") << path;
  }
  EXPECT_EQ(serve(file("tiny.wav", 45), std::nullopt).status, 200);
}

TEST_F(LocalAudioAnswerTest, AFileCutShortWhileStreamingFailsTheBodyInsteadOfEndingIt) {
  const auto path = file("a.wav", 2 * kMaxBodyPiece + 100);
  auto res = serve(path, std::nullopt);
  ASSERT_EQ(res.status, 200);
  ASSERT_EQ(::truncate(path.c_str(), kMaxBodyPiece + 10), 0);
  auto outcome = async_->block_on([](BodySource& src) -> boost::asio::awaitable<std::string> {
    for (;;) {
      auto piece = co_await src.next();
      if (!piece) co_return std::string("failed");
      if (!*piece) co_return std::string("ended");
    }
  }(*res.body_source));
  EXPECT_EQ(outcome, "failed");
}

}  // namespace
}  // namespace orvit::localui
