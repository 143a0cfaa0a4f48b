// Export file names and the save that never replaces a file.

#include "localui/export_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit::localui {
namespace {

namespace fs = std::filesystem;
using testing_support::write_file;

TEST(ExportStem, Table) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string title;
    std::string expected;
  } cases[] = {
      {"Weekly sync", "Weekly sync"},
      {"  . . ..  ", "transcript-fallback"},
      {"", "transcript-fallback"},
      {hundred, std::string(80, 'a')},
      {"Q3: plan/review", "Q3- plan-review"},
      {"a\"b*c<d>e?f\\g|h", "a-b-c-d-e-f-g-h"},
      {"tab\there\x7F", "tab-here-"},
      {"ctrl\xC2\x85x", "ctrl-x"},  // U+0085 (a C1 control)
      {"..hidden..", "hidden"},
      {" .  name . ", "name"},
      {"\xC3\xA9t\xC3\xA9 r\xC3\xA9union", "\xC3\xA9t\xC3\xA9 r\xC3\xA9union"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_desktop_export_stem(c.title, "transcript-fallback"), c.expected) << c.title;
  }
  // 80 characters, not bytes.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(sanitize_desktop_export_stem(accents, "f").size(), 160u);
}

TEST(ExportStem, FallbackOfAPathIdHoldsNoSeparator) {
  EXPECT_EQ(export_fallback_stem("../../x"), "transcript-..-..-x");
  EXPECT_EQ(export_fallback_stem("abcdefghijklmnopqrstuvwxyz"), "transcript-abcdefghijklmnop");
  EXPECT_EQ(export_fallback_stem("a\\b:c"), "transcript-a-b-c");
  EXPECT_EQ(sanitize_desktop_export_stem("...", export_fallback_stem("..\\..")), "transcript-..-..");
}

TEST(ExportExtension, NormalizedAndTakenFromNames) {
  EXPECT_EQ(normalize_export_extension("MD"), "md");
  EXPECT_EQ(normalize_export_extension(" ..tar.gz "), "targz");
  EXPECT_EQ(normalize_export_extension(""), "txt");
  EXPECT_EQ(normalize_export_extension(".-_"), "txt");
  EXPECT_EQ(normalize_export_extension(std::string(100, 'x')), std::string(32, 'x'));
  EXPECT_EQ(file_name_extension("a.tar.gz"), "gz");
  EXPECT_EQ(file_name_extension("notes.txt"), "txt");
  EXPECT_EQ(file_name_extension("audio"), std::nullopt);
  EXPECT_EQ(file_name_extension(".bashrc"), std::nullopt);
  EXPECT_EQ(file_name_extension("end."), "");
}

TEST(ExportCandidateName, FitsTheFileSystemAtACharacterBoundary) {
  std::string stem;
  for (int i = 0; i < 80; ++i) stem += "\xF0\x9F\x8E\xB5";  // 80 four-byte characters: 320 bytes
  for (unsigned n : {0u, 7u, 9999u, 10000u}) {
    const std::string name = download_candidate_name(stem, "m4a", n);
    EXPECT_LE(name.size(), kMaxFileNameBytes) << n;
    EXPECT_TRUE(name.ends_with(".m4a")) << n;
    const std::string kept = name.substr(0, name.find(n == 0 ? "." : n > 9999 ? "-" : " ("));
    EXPECT_EQ(kept.size() % 4, 0u) << n;  // no character cut in half
  }
  EXPECT_EQ(download_candidate_name("n", "md", 0), "n.md");
  EXPECT_EQ(download_candidate_name("n", "md", 2), "n (2).md");
  const std::string unique = download_candidate_name("n", "md", 10000);
  EXPECT_EQ(unique.size(), std::string("n-.md").size() + 32);
}

class ExportSaveTest : public testing_support::ScratchDir {
 protected:
  ExportTempFile temp_with(std::string_view bytes) {
    auto temp = ExportTempFile::create(dir_);
    EXPECT_TRUE(temp) << temp.error().full_chain();
    EXPECT_TRUE(temp->write(bytes));
    return std::move(*temp);
  }
};

TEST_F(ExportSaveTest, NumberedNamesSkipWhatExistsWhateverTheExtensionCase) {
  write_file(dir_ / "n.md", "first");
  write_file(dir_ / "n (1).md", "second");
  EXPECT_EQ(allocate_collision_safe_download_path(dir_, "n", ".MD"), dir_ / "n (2).md");
  EXPECT_EQ(allocate_collision_safe_download_path(dir_, "n", "tar.gz"), dir_ / "n.targz");
  EXPECT_EQ(allocate_collision_safe_download_path(dir_, "n", ""), dir_ / "n.txt");

  auto saved = temp_with("third").publish("n", ".MD");
  ASSERT_TRUE(saved) << saved.error().full_chain();
  EXPECT_EQ(*saved, dir_ / "n (2).md");
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"n (1).md", "n (2).md", "n.md"}));
}

TEST_F(ExportSaveTest, TemporaryIsHiddenUntilPublished) {
  auto temp = temp_with("body");
  const std::string name = temp.path().filename().string();
  EXPECT_TRUE(name.starts_with(".orvit-export-") && name.ends_with(".tmp")) << name;
  EXPECT_EQ(name.size(), std::string(".orvit-export-.tmp").size() + 32);
  auto saved = std::move(temp).publish("Weekly", "txt");
  ASSERT_TRUE(saved);
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"Weekly.txt"}));
}

TEST_F(ExportSaveTest, AFileCreatedAtTheChosenNameBeforeTheRenameStaysIntact) {
  auto temp = temp_with("new export");
  const fs::path chosen = allocate_collision_safe_download_path(dir_, "n", "txt");
  write_file(chosen, "made meanwhile");  // taken between the check and the rename
  bool exists = false;
  EXPECT_FALSE(local_files::rename_no_replace(temp.path(), chosen, exists));
  EXPECT_TRUE(exists);
  fs::create_symlink(dir_ / "nowhere", dir_ / "n (1).txt");  // a dangling link holds its name too
  auto saved = temp.publish("n", "txt");
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, dir_ / "n (2).txt");
  std::ifstream in(chosen);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "made meanwhile");
  EXPECT_TRUE(fs::is_symlink(dir_ / "n (1).txt"));
}

TEST_F(ExportSaveTest, EveryFailureRemovesTheTemporary) {
  {
    auto temp = temp_with("abandoned");  // dropped without publishing, as an abandoned request does
  }
  EXPECT_TRUE(entries(dir_).empty());
  auto temp = temp_with("x");
  fs::remove_all(dir_);  // the folder went away: the rename fails
  auto saved = temp.publish("n", "txt");
  EXPECT_FALSE(saved);
  fs::create_directories(dir_);
  EXPECT_TRUE(entries(dir_).empty());
  EXPECT_FALSE(ExportTempFile::create(dir_ / "missing"));
}

}  // namespace
}  // namespace orvit::localui
