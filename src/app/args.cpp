/*
 * Reads a command's JSON arguments by key and expected type, keeping only the first rejection as
 * its error text. Every reader checks usable() first. Once an error is held, later reads return
 * empty values without looking at the arguments. Integer readers go through as_i64, which accepts
 * only JSON integers that fit a signed 64-bit value; i32 then narrows further. describe and
 * type_mismatch build the wording of each rejection from the value's JSON kind and text.
 */
#include "app/args.h"

#include <limits>

#include "util/paths.h"
#include "util/text.h"

namespace app {
namespace {

using nlohmann::json;

// Scalars carry their text, so 7 gives "integer `7`" and true gives "boolean `true`". Arrays are
// named "sequence" and anything else "map", without content.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + util::json_text(v);
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

// The value as a signed 64-bit integer when it is a JSON integer in that range.
std::optional<int64_t> as_i64(const json& v) {
  // nlohmann counts unsigned integers as number_integer too, so this branch takes only the signed
  // ones.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // 9223372036854775808 is one above the int64 maximum, so it falls through to nullopt and is
    // reported as a mismatch.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

std::string type_mismatch(const json& value, std::string_view expected) {
  // An integer out of an integer type's range is a wrong value, anything else a wrong type.
  if (value.is_number_integer() && (expected == "i32" || expected == "i64")) return "invalid value: " + describe(value) + ", expected " + std::string(expected);
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::optional<std::filesystem::path> dialog_answer(std::optional<std::filesystem::path> chosen) {
  // A chosen path that util::path_usable rejects becomes no answer; no choice passes through
  // unchanged.
  if (chosen && !util::path_usable(chosen->native())) return std::nullopt;
  return chosen;
}

const json* Args::find(std::string_view key) const {
  // Arguments that are not an object make every key absent, so required readers report the key as
  // missing.
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

bool Args::usable() { return !error_; }

void Args::missing(std::string_view key) {
  // Only the first failure is kept, so the message names the earliest bad key.
  if (error_) return;
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
           " missing required key " + std::string(key);
}

void Args::mismatch(std::string_view key, const std::string& detail) {
  if (error_) return;
  error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail;
}

std::string Args::text(std::string_view key) {
  if (!usable()) return {};
  const json* v = find(key);
  // Records the failure and returns an empty string; only ok() tells this apart from a real empty
  // value.
  if (v == nullptr) return missing(key), std::string();
  if (!v->is_string()) return mismatch(key, type_mismatch(*v, "a string")), std::string();
  return v->get<std::string>();
}

std::optional<std::string> Args::opt_text(std::string_view key) {
  if (!usable()) return std::nullopt;
  const json* v = find(key);
  // An absent key and an explicit null both mean no value and record nothing; only a wrong type is
  // an error.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return mismatch(key, type_mismatch(*v, "a string")), std::nullopt;
  return v->get<std::string>();
}

bool Args::boolean(std::string_view key) {
  if (!usable()) return false;
  const json* v = find(key);
  if (v == nullptr) return missing(key), false;
  if (!v->is_boolean()) return mismatch(key, type_mismatch(*v, "a boolean")), false;
  return v->get<bool>();
}

std::optional<bool> Args::opt_bool(std::string_view key) {
  if (!usable()) return std::nullopt;
  const json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) return mismatch(key, type_mismatch(*v, "a boolean")), std::nullopt;
  return v->get<bool>();
}

int32_t Args::i32(std::string_view key) {
  if (!usable()) return 0;
  const json* v = find(key);
  if (v == nullptr) return missing(key), 0;
  const auto n = as_i64(*v);
  // A non-integer such as 1.5 or "7" fails as_i64 and is worded "invalid type". An integer outside
  // int32 is worded "invalid value".
  if (!n || *n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
    return mismatch(key, type_mismatch(*v, "i32")), 0;
  }
  return static_cast<int32_t>(*n);
}

int64_t Args::i64(std::string_view key) {
  if (!usable()) return 0;
  const json* v = find(key);
  if (v == nullptr) return missing(key), 0;
  const auto n = as_i64(*v);
  if (!n) return mismatch(key, type_mismatch(*v, "i64")), 0;
  return *n;
}

std::optional<int64_t> Args::opt_i64(std::string_view key) {
  if (!usable()) return std::nullopt;
  const json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  const auto n = as_i64(*v);
  if (!n) return mismatch(key, type_mismatch(*v, "i64")), std::nullopt;
  return n;
}

json Args::value(std::string_view key) {
  if (!usable()) return nullptr;
  const json* v = find(key);
  if (v == nullptr) return missing(key), json();
  // Unlike value_or_null, an explicit null is refused here as a wrong type.
  if (v->is_null()) return mismatch(key, "invalid type: null, expected any valid JSON value"), json();
  return *v;
}

json Args::value_or_null(std::string_view key) {
  if (!usable()) return nullptr;
  const json* v = find(key);
  if (v == nullptr) return missing(key), json();
  return *v;
}

std::vector<int64_t> Args::i64_list(std::string_view key) {
  if (!usable()) return {};
  const json* v = find(key);
  if (v == nullptr) return missing(key), std::vector<int64_t>();
  if (!v->is_array()) return mismatch(key, type_mismatch(*v, "a sequence")), std::vector<int64_t>();
  std::vector<int64_t> out;
  // The first element that is not an int64 rejects the whole list, described by that element. An
  // empty array gives an empty list with no error.
  for (const json& e : *v) {
    const auto n = as_i64(e);
    if (!n) return mismatch(key, type_mismatch(e, "i64")), std::vector<int64_t>();
    out.push_back(*n);
  }
  return out;
}

std::filesystem::path Args::path(std::string_view key, bool may_be_empty) {
  const std::string text = this->text(key);
  // A missing key or a non-string was already recorded by text(), so an unusable state just
  // returns the empty text.
  if (!usable() || (may_be_empty && text.empty()) || util::path_usable(text)) return text;
  mismatch(key, "invalid value: " + describe(json(text)) + ", expected a path (not empty, without NUL characters)");
  return {};
}

std::optional<std::filesystem::path> Args::opt_path(std::string_view key) {
  if (!usable()) return std::nullopt;
  const json* v = find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  // path() is called without may_be_empty, so an empty string here is an error. The check after it
  // turns that error into no value.
  std::filesystem::path out = path(key);
  if (!usable()) return std::nullopt;
  return out;
}

}  // namespace app
