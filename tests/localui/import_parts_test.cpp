// Reading an import's multipart body into its staged file: names, titles, replaced parts, and every way the body
// can break, each leaving nothing in the temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "import_fixture.hpp"
#include "localui/import_endpoint.hpp"

namespace orvit::localui {
namespace {

using fixtures::ImportFixture;
using fixtures::multipart_body;
using fixtures::Part;
using fixtures::pieces_of;
using fixtures::read_file;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;

class ImportPartsTest : public ImportFixture {
 protected:
  ImportParts read(std::vector<std::string> pieces, std::optional<Error> failure = std::nullopt) {
    return async_->block_on(read_import_parts(*rt_, import_request(std::move(pieces), std::move(failure))));
  }
  ImportParts read(const std::vector<Part>& parts) { return read({multipart_body(parts)}); }
  // The staged name after "orvit-import-{32 hex}-".
  static std::string staged_name(const ImportParts& parts) {
    const std::string name = parts.file->path().filename().string();
    EXPECT_TRUE(name.starts_with("orvit-import-")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 13), 45u) << name;
    EXPECT_EQ(name[45], '-') << name;
    return name.substr(46);
  }
};

TEST_F(ImportPartsTest, FileNamesAreCleanedIntoTheTemporaryDirectory) {
  struct Case {
    std::optional<std::string> file_name;
    std::string staged;
  } cases[] = {
      {"../../a b!.wav", "....ab.wav"},
      {std::nullopt, "imported.wav"},
      {"\xC3\xA9\xC3\xA9.\xC3\xA9", "."},
      {"\xC3\xA9\xE2\x80\x94", "audio.wav"},
      {"", "audio.wav"},
      {std::string(300, 'n') + ".m4a", std::string(205, 'n') + ".m4a"},
  };
  for (const auto& c : cases) {
    auto parts = read({Part{"file", c.file_name, "RIFF-bytes"}});
    ASSERT_TRUE(parts.file) << c.staged;
    EXPECT_EQ(parts.file->path().parent_path(), tmp_);
    EXPECT_EQ(staged_name(parts), c.staged);
    EXPECT_LE(parts.file->path().filename().string().size(), 255u);
    EXPECT_EQ(read_file(parts.file->path()), "RIFF-bytes");
    EXPECT_EQ(parts.title, "Imported Meeting");
  }
  EXPECT_TRUE(entries(tmp_).empty());  // every staged file went with its reading
}

TEST_F(ImportPartsTest, PartsByName) {
  // Another field name stages nothing; a part without a name matches nothing.
  EXPECT_FALSE(read({Part{"attachment", "a.wav", "x"}}).file);
  EXPECT_FALSE(read({"--BOUND\r\nContent-Disposition: form-data; filename=\"a.wav\"\r\n\r\nx\r\n--BOUND--"}).file);

  // The last file part is the one kept; its title part may come before or after.
  auto parts = read({Part{"title", std::nullopt, "  Board review \t"}, Part{"audio", "one.wav", "first"},
                     Part{"file", "two.mp3", "second"}});
  ASSERT_TRUE(parts.file);
  EXPECT_EQ(staged_name(parts), "two.mp3");
  EXPECT_EQ(read_file(parts.file->path()), "second");
  EXPECT_EQ(entries(tmp_).size(), 1u);
  EXPECT_EQ(parts.title, "Board review");

  for (const std::string blank : {"", "   ", "\t\r\n"}) {
    EXPECT_EQ(read({Part{"file", "a.wav", "x"}, Part{"title", std::nullopt, blank}}).title, "Imported Meeting");
  }
}

TEST_F(ImportPartsTest, TitleTextDecoding) {
  struct Case {
    std::string data;
    std::string content_type;
    std::string title;
  } cases[] = {
      {"\xEF\xBB\xBFR\xC3\xA9union", "", "R\xC3\xA9union"},
      {std::string("\xFF\xFEO\0k\0", 6), "", "Ok"},
      {std::string("\xFE\xFF\0O\0k", 6), "text/plain; charset=latin1", "Ok"},  // the mark wins
      {"R\xE9union", "text/plain; charset=ISO-8859-1", "R\xC3\xA9union"},
      {"R\xE9union", "", "R\xEF\xBF\xBDunion"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read({Part{"file", "a.wav", "x"}, Part{"title", std::nullopt, c.data, c.content_type}}).title, c.title)
        << c.title;
  }
  // A text part over 2 MiB is unreadable: the title stays.
  const std::string huge(kMaxImportTextPartBytes + 1, 'T');
  EXPECT_EQ(
      read(pieces_of(multipart_body({Part{"file", "a.wav", "x"}, Part{"title", std::nullopt, huge}}), 65536)).title,
      "Imported Meeting");
}

TEST_F(ImportPartsTest, AFileStreamsIntoAPrivateFile) {
  std::string data(3 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  auto parts = read(pieces_of(multipart_body({Part{"file", "big.wav", data}}), 64 * 1024));
  ASSERT_TRUE(parts.file);
  EXPECT_EQ(read_file(parts.file->path()), data);
  EXPECT_EQ(mode_of(parts.file->path()), 0600u);
  // The upload opens the staged file again only as the file created here.
  const cloud::UploadSource source = parts.file->upload_source();
  struct stat st {};
  ASSERT_EQ(::stat(parts.file->path().c_str(), &st), 0);
  EXPECT_EQ(source.path, parts.file->path());
  EXPECT_EQ(source.pinned, (cloud::FileIdentity{st.st_dev, st.st_ino}));
}

TEST_F(ImportPartsTest, BrokenBodiesLeaveNothingBehind) {
  const std::string whole =
      multipart_body({Part{"title", std::nullopt, "T"}, Part{"file", "a.wav", std::string(5000, 'a')}});
  const std::string cut = whole.substr(0, whole.size() - 2000);  // inside the file part
  const Error broke("Failed to buffer the request body: length limit exceeded", ErrorKind::kIo);

  // Inside a file part: a failed read, whether the body ends early or breaks off.
  for (const std::optional<Error>& failure : {std::optional<Error>(), std::optional<Error>(broke)}) {
    auto parts = read(pieces_of(cut, 1000), failure);
    EXPECT_FALSE(parts.file);
    ASSERT_TRUE(parts.refusal);
    EXPECT_EQ(parts.refusal->status, 400);
    EXPECT_EQ(json_of(*parts.refusal)["error"], "Failed reading selected file");
    EXPECT_TRUE(entries(tmp_).empty());
  }

  // The client goes away mid-body.
  auto gone = read(pieces_of(cut, 1000), Error("client closed the connection", ErrorKind::kCancelled));
  EXPECT_TRUE(gone.client_gone);
  EXPECT_FALSE(gone.file);
  EXPECT_TRUE(entries(tmp_).empty());

  // Between parts: what came so far counts.
  const std::string after_file = multipart_body({Part{"file", "a.wav", "done"}}, false) + "--BOUND\r\nContent-Dis";
  auto kept = read({after_file}, broke);
  EXPECT_FALSE(kept.refusal);
  ASSERT_TRUE(kept.file);
  EXPECT_EQ(read_file(kept.file->path()), "done");
}

TEST_F(ImportPartsTest, AnUnwritableTemporaryDirectoryIs500) {
  ScopedEnv missing("TMPDIR", (dir_ / "no-such-dir").string());
  auto parts = read({Part{"file", "a.wav", "x"}});
  EXPECT_FALSE(parts.file);
  ASSERT_TRUE(parts.refusal);
  EXPECT_EQ(parts.refusal->status, 500);
  EXPECT_EQ(json_of(*parts.refusal)["error"], "Failed staging file");
}

}  // namespace
}  // namespace orvit::localui
