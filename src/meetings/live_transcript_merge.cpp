#include "meetings/live_transcript_merge.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace orvit {
namespace {

constexpr double kDefaultTurnSeconds = 0.5;

std::optional<std::string> trimmed_string(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text(text::trim(it->get_ref<const std::string&>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<double> number_of(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

const json& answer_transcript(const json& answer) {
  if (answer.is_object()) {
    auto it = answer.find("transcript");
    if (it != answer.end()) return *it;
  }
  return answer;
}

std::optional<std::string> answer_transcript_id(const json& answer) {
  const json& transcript = answer_transcript(answer);
  if (transcript.is_object()) {
    auto it = transcript.find("id");
    if (it != transcript.end() && it->is_string()) return it->get<std::string>();
  }
  if (answer.is_object()) {
    auto it = answer.find("transcriptId");
    if (it != answer.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> partial_event_text(const json& event) { return trimmed_string(event, "text"); }

std::optional<LiveTurn> parse_live_turn(const json& event) {
  if (!event.is_object()) return std::nullopt;
  auto it = event.find("turn");
  if (it == event.end() || !it->is_object()) return std::nullopt;
  const json& turn = *it;
  auto text = trimmed_string(turn, "text");
  if (!text) return std::nullopt;
  LiveTurn out;
  out.text = std::move(*text);
  out.start = number_of(turn, "start").value_or(0.0);
  out.end = number_of(turn, "end").value_or(out.start + kDefaultTurnSeconds);
  auto speaker = turn.find("speaker");
  out.speaker = speaker != turn.end() && speaker->is_string() ? speaker->get<std::string>() : std::string("A");
  return out;
}

namespace {

// "text" as every string segment text joined by "\n\n".
std::string join_segment_texts(const json& segments) {
  std::string joined;
  for (const json& segment : segments) {
    if (!segment.is_object()) continue;
    auto text = segment.find("text");
    if (text == segment.end() || !text->is_string()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += text->get_ref<const std::string&>();
  }
  return joined;
}

}  // namespace

void append_live_turn(json& transcript, const LiveTurn& turn, LiveTextJoin* join) {
  if (!transcript.is_object()) return;
  transcript.erase("livePartialText");
  if (turn.speaker == "YOU") {
    json& names = transcript.emplace("speakerNames", json::object()).first.value();
    if (names.is_object() && !names.contains("YOU")) names["YOU"] = "You";
  }
  json& segments = transcript.emplace("segments", json::array()).first.value();
  if (segments.is_array()) {
    const std::size_t before = segments.size();
    segments.push_back(json{{"end", turn.end},
                            {"id", std::to_string(before)},
                            {"speaker", turn.speaker},
                            {"start", turn.start},
                            {"text", turn.text}});
    json& text = transcript["text"];
    if (join && text.is_string() && join->segments == before &&
        join->text_size == text.get_ref<std::string&>().size()) {
      std::string& joined = text.get_ref<std::string&>();
      if (!joined.empty()) joined += "\n\n";
      joined += turn.text;
    } else {
      text = join_segment_texts(segments);
    }
    if (join) *join = LiveTextJoin{segments.size(), text.get_ref<std::string&>().size()};
  }
  const double present = number_of(transcript, "duration").value_or(0.0);
  transcript["duration"] = std::max(present, turn.end);
}

void fill_missing_meeting_notes(json& transcript, const std::string& notes) {
  if (notes.empty() || !transcript.is_object()) return;
  auto it = transcript.find("meetingNotes");
  if (it != transcript.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return;
  transcript["meetingNotes"] = notes;
}

std::size_t retrospective_patch_count(const json& transcript) {
  if (!transcript.is_object()) return 0;
  auto it = transcript.find("retrospectivePatches");
  return it != transcript.end() && it->is_array() ? it->size() : 0;
}

}  // namespace orvit
