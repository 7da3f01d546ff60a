/*
 * Looks up members of a page's JSON value through raw, and each typed reader checks the JSON type
 * before converting, so a missing or mistyped member gives a default rather than an exception.
 */
#include "app/members.h"

#include <limits>

#include "util/text.h"

namespace app {

const nlohmann::json* Members::raw(std::string_view key) const {
  // A non-object, such as null or an array, makes every member absent.
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string Members::text(std::string_view key) const {
  const auto* v = raw(key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::string Members::trimmed(std::string_view key) const { return util::trim(text(key)); }

bool Members::flag(std::string_view key) const {
  const auto* v = raw(key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::optional<int64_t> Members::integer(std::string_view key) const {
  const auto* v = raw(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t u = v->get<uint64_t>();
    // An unsigned value beyond the int64 range reads as absent rather than wrapping:
    // 9223372036854775808 gives nullopt.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<double> Members::number(std::string_view key) const {
  const auto* v = raw(key);
  // JSON integers count too and come back converted to double.
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace app
