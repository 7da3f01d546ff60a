// Reading the members of a record object sent by a page (a project, a task, a
// session) leniently: a member of the wrong type reads as absent, never as an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

class Members {
 public:
  // Any value; when it is not an object, every member reads as absent.
  explicit Members(const nlohmann::json& object) : object_(object) {}

  // The member when it is a string, else the empty text.
  std::string text(std::string_view key) const;
  // As text, Unicode white space trimmed at both ends.
  std::string trimmed(std::string_view key) const;
  // The member when it is true or false, else false.
  bool flag(std::string_view key) const;
  // The member when it is a JSON integer within the signed 64-bit range.
  std::optional<int64_t> integer(std::string_view key) const;
  // The member when it is any JSON number.
  std::optional<double> number(std::string_view key) const;
  // The member itself, when present.
  const nlohmann::json* raw(std::string_view key) const;

 private:
  const nlohmann::json& object_;
};

}  // namespace app
