#include "runtime/dictation_history.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.hpp"
#include "tests/support/hostile_files/hostile_files.hpp"
#include "tests/support/runtime_fixture/runtime_test_support.hpp"

namespace orvit {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::write_file;
using DictationHistory = ScratchDir;

DictationHistoryEntry entry(int n, std::optional<std::string> target_app = "Editor") {
  return {"dct_" + std::to_string(1000000000 + n), "text " + std::to_string(n), 1.5, "code", std::move(target_app),
          "2026-12-16T09:48:04.120+00:00"};
}

constexpr std::string_view kGolden = R"([
  {
    "id": "dct_1000000001",
    "text": "line one\nsaid \"hi\"",
    "durationSeconds": 2.25,
    "contextHint": "email",
    "targetApp": "Thunderbird",
    "createdAt": "2026-12-16T09:48:04.120+00:00"
  },
  {
    "id": "dct_1000000002",
    "text": "ünïcödé",
    "durationSeconds": 3.0,
    "contextHint": "general",
    "targetApp": null,
    "createdAt": "2026-12-16T09:48:05+00:00"
  }
])";

TEST_F(DictationHistory, WritesGoldenBytesOwnerOnlyAndLeavesNoTemporary) {
  const std::vector<DictationHistoryEntry> list = {
      {"dct_1000000001", "line one\nsaid \"hi\"", 2.25, "email", "Thunderbird", "2026-12-16T09:48:04.120+00:00"},
      {"dct_1000000002", "ünïcödé", 3.0, "general", std::nullopt, "2026-12-16T09:48:05+00:00"}};
  const fs::path dir = dir_ / "data";
  ASSERT_TRUE(save_dictation_history(dir, {entry(9)}));
  ASSERT_TRUE(save_dictation_history(dir, list));
  EXPECT_EQ(*files::read_all(dir / "dictation_history.json"), kGolden);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"dictation_history.json"});
  EXPECT_EQ(mode_of(dir / "dictation_history.json"), 0600u);
  EXPECT_EQ(load_dictation_history(dir), list);
}

TEST_F(DictationHistory, EmptyListIsAnEmptyArray) {
  ASSERT_TRUE(save_dictation_history(dir_, {}));
  EXPECT_EQ(*files::read_all(dir_ / "dictation_history.json"), "[]");
  EXPECT_TRUE(load_dictation_history(dir_).empty());
}

TEST_F(DictationHistory, LoadsEverythingButSavesTheNewestHundred) {
  std::vector<DictationHistoryEntry> list;
  for (int i = 0; i < 150; ++i) list.push_back(entry(i));
  ordered_json array = ordered_json::array();
  for (const auto& e : list) array.push_back(to_json(e));
  write_file(dir_ / "dictation_history.json", dump_pretty(array));

  const auto loaded = load_dictation_history(dir_);
  EXPECT_EQ(loaded, list);
  ASSERT_TRUE(save_dictation_history(dir_, loaded));
  EXPECT_EQ(load_dictation_history(dir_), std::vector<DictationHistoryEntry>(list.begin(), list.begin() + 100));
}

TEST_F(DictationHistory, AbsentTargetAppReadsAsNoneAndIsWrittenAsNull) {
  write_file(dir_ / "dictation_history.json",
             R"([{"id":"dct_a","text":"t","durationSeconds":1,"contextHint":"chat","createdAt":"c","extra":1}])");
  const auto loaded = load_dictation_history(dir_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].target_app, std::nullopt);
  EXPECT_EQ(loaded[0].duration_seconds, 1.0);
  ASSERT_TRUE(save_dictation_history(dir_, loaded));
  EXPECT_NE(files::read_all(dir_ / "dictation_history.json")->find("\"targetApp\": null"), std::string::npos);
}

TEST_F(DictationHistory, AnyBadEntryDropsTheWholeFile) {
  const std::string good = R"({"id":"a","text":"t","durationSeconds":1.5,"contextHint":"code","createdAt":"c"})";
  const std::vector<std::string> files = {
      "[" + good + R"(,{"id":"b","text":"t","contextHint":"code","createdAt":"c"}])",  // no durationSeconds
      "[" + good + R"(,{"id":"b","text":"t","durationSeconds":"1","contextHint":"code","createdAt":"c"}])",
      "[" + good + R"(,{"id":null,"text":"t","durationSeconds":1,"contextHint":"code","createdAt":"c"}])",
      "[" + good + R"(,{"id":"b","text":"t","durationSeconds":1,"contextHint":"code","targetApp":3,"createdAt":"c"}])",
      "[" + good + R"(,{"id":"b","id":"c","text":"t","durationSeconds":1,"contextHint":"code","createdAt":"c"}])",
      "[" + good + ",[]]",
      good,
      "[" + good,
      "[" + good + "]\xFF",
      "[{\"id\":\"a\xC3\",\"text\":\"t\",\"durationSeconds\":1,\"contextHint\":\"code\",\"createdAt\":\"c\"}]",
  };
  write_file(dir_ / "dictation_history.json", "[" + good + "]");
  ASSERT_EQ(load_dictation_history(dir_).size(), 1u);
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    write_file(dir_ / "dictation_history.json", file);
    EXPECT_TRUE(load_dictation_history(dir_).empty());
  }
  EXPECT_TRUE(load_dictation_history(dir_ / "missing").empty());
}

// A history file that is a link, a FIFO, a directory or past the size cap reads as no file: an empty history.
TEST_F(DictationHistory, HostileEntriesReadAsNoFile) {
  testing_support::expect_hostile_files_read_as_absent(
      dir_, "dictation_history.json",
      R"([{"id":"a","text":"t","durationSeconds":1,"contextHint":"chat","createdAt":"c"}])",
      [](const fs::path& dir) { return load_dictation_history(dir); }, std::vector<DictationHistoryEntry>{});
}

TEST_F(DictationHistory, InvalidUtf8TextIsSavedAsReplacementCharacters) {
  auto e = entry(1);
  e.text = "bad \xC3 byte";
  ASSERT_TRUE(save_dictation_history(dir_, {e}));
  const auto loaded = load_dictation_history(dir_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].text, "bad \xEF\xBF\xBD byte");
}

TEST_F(DictationHistory, UncreatableDirectoryFails) {
  write_file(dir_ / "file", "x");
  EXPECT_FALSE(save_dictation_history(dir_ / "file" / "sub", {entry(1)}));
}

}  // namespace
}  // namespace orvit
