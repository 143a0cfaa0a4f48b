#include "common/json.hpp"

#include <set>

#include "common/text.hpp"

namespace orvit {

namespace {

template <class Json>
Result<Json> parse_strict(std::string_view text) {
  if (!json_depth_within(text)) return fail("JSON nested too deeply", ErrorKind::kParse);
  // One key set per open object; a key seen twice in the same object marks the text as refused.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto callback = [&](int /*depth*/, nlohmann::json::parse_event_t event, Json& parsed) -> bool {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.template get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON", ErrorKind::kParse);
  if (duplicate) return fail("duplicate key in JSON object", ErrorKind::kParse);
  return value;
}

template <class Json>
std::string dump_with(const Json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error wrong_type(std::string_view key, std::string_view expected) {
  return Error("key \"" + std::string(key) + "\" is not " + std::string(expected), ErrorKind::kParse);
}

}  // namespace

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Result<json> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }
Result<ordered_json> parse_ordered_json_strict(std::string_view text) { return parse_strict<ordered_json>(text); }

std::string dump_pretty(const ordered_json& value) { return dump_with(value, 2); }
std::string dump_pretty(const json& value) { return dump_with(value, 2); }
std::string dump_compact(const ordered_json& value) { return dump_with(value, -1); }
std::string dump_compact(const json& value) { return dump_with(value, -1); }

namespace json_field {

Result<std::optional<std::string>> string(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_string()) return fail(wrong_type(key, "a string"));
  return it->get<std::string>();
}

Result<std::optional<std::string>> nullable_string(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail(wrong_type(key, "a string or null"));
  return it->get<std::string>();
}

Result<std::optional<bool>> boolean(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_boolean()) return fail(wrong_type(key, "a boolean"));
  return it->get<bool>();
}

Result<std::optional<std::uint64_t>> u64(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // nlohmann stores 1500 as unsigned, -1 as integer, 1500.5 and 1e30 as float: only the first kind is accepted.
  if (!it->is_number_unsigned()) return fail(wrong_type(key, "a whole number from 0 to 2^64-1"));
  return it->get<std::uint64_t>();
}

Result<std::optional<double>> number(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_number()) return fail(wrong_type(key, "a number"));
  return it->get<double>();
}

Result<std::optional<std::vector<std::string>>> string_array(const json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_array()) return fail(wrong_type(key, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(it->size());
  for (const auto& item : *it) {
    if (!item.is_string()) return fail(wrong_type(key, "an array of strings"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace json_field

std::optional<std::string> string_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> trimmed_member(const json& object, std::string_view key) {
  auto value = string_member(object, key);
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<bool> bool_member(const json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace orvit
