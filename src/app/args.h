// Decoding a command's arguments from the page's JSON object by key and type.
// The first argument that is missing or of the wrong type is remembered with
// the exact rejection text; later reads then give empty values and are not
// looked at, so a body checks once, after reading all of its arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key);
  std::optional<std::string> opt_text(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> opt_bool(std::string_view key);
  int32_t i32(std::string_view key);
  int64_t i64(std::string_view key);
  std::optional<int64_t> opt_i64(std::string_view key);
  // Any JSON value but null.
  nlohmann::json value(std::string_view key);
  // Any JSON value, null included (a body that tests the shape itself).
  nlohmann::json value_or_null(std::string_view key);
  std::vector<int64_t> i64_list(std::string_view key);
  // A file or folder path: text that is not empty (unless the command gives
  // the empty text a meaning of its own) and holds no NUL character, before
  // which the system would stop reading and act on another file.
  std::filesystem::path path(std::string_view key, bool may_be_empty = false);
  std::optional<std::filesystem::path> opt_path(std::string_view key);

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

 private:
  // The member, or nothing when it is absent (or the arguments are no object).
  const nlohmann::json* find(std::string_view key) const;
  // Records the first failure; false once one is recorded.
  bool usable();
  void missing(std::string_view key);
  void mismatch(std::string_view key, const std::string& detail);

  std::string command_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

// A dialog's answer as a command uses it: an empty path or one with a NUL
// character names no file, and counts as no answer.
std::optional<std::filesystem::path> dialog_answer(std::optional<std::filesystem::path> chosen);

// The reader's wording for a value of the wrong type: "invalid type: string \"7\", expected i64".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

}  // namespace app
