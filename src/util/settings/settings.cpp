// The settings record and its JSON: the strict reader, the exact file text
// and the view the pages get. The file itself is settings_file.cpp's.
#include "util/settings/settings.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>

#include "util/paths.h"
#include "util/settings/settings_fields.h"
#include "util/text.h"

namespace util {
using nlohmann::json;
using settings_detail::kFields;

namespace {

// Nesting bound for settings_parse: objects and arrays share one level counter, so the 129th level
// open at once records the fault.
constexpr int kMaxDepth = 128;

// Merges the lambdas below into one visitor, so std::visit calls the lambda whose parameter type
// matches the member-pointer alternative the variant holds.
template <typename... F>
struct Overload : F... {
  using F::operator()...;
};
template <typename... F>
Overload(F...) -> Overload<F...>;

std::string in_quotes(std::string_view key) { return "\"" + std::string(key) + "\""; }

// Reads an integer JSON value within [lo, hi]; fractions and exponents are not integers.
template <typename T>
std::optional<T> integer_in(const json& v, int64_t lo, uint64_t hi) {
  // Floating-point values are neither unsigned nor integer here, so 2.0 or 1e3 falls through to
  // nullopt even when the number is whole.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= hi) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    // A negative value is checked only against lo; a non-negative one is compared as unsigned, so
    // hi can be as large as uint64_t allows. For uint8_t, -1 fails i >= lo and 300 fails the hi
    // check.
    if (i >= lo && (i < 0 || static_cast<uint64_t>(i) <= hi)) return static_cast<T>(i);
  }
  return std::nullopt;
}

// Stores one JSON value into a field; false when it does not fit the field's type.
bool read_field(Settings& s, const settings_detail::Member& member, const json& v) {
  // On false the field keeps its old value: numbers are assigned only when they fit, and the byte
  // list is built locally first, so one bad element leaves the whole list unchanged. A null clears
  // an optional field.
  return std::visit(
      Overload{
          [&](std::string Settings::*m) {
            if (!v.is_string()) return false;
            s.*m = v.get<std::string>();
            return true;
          },
          [&](uint32_t Settings::*m) {
            auto n = integer_in<uint32_t>(v, 0, std::numeric_limits<uint32_t>::max());
            if (n) s.*m = *n;
            return n.has_value();
          },
          [&](uint8_t Settings::*m) {
            auto n = integer_in<uint8_t>(v, 0, 255);
            if (n) s.*m = *n;
            return n.has_value();
          },
          [&](bool Settings::*m) {
            if (!v.is_boolean()) return false;
            s.*m = v.get<bool>();
            return true;
          },
          [&](std::optional<int32_t> Settings::*m) {
            if (v.is_null()) {
              (s.*m).reset();
              return true;
            }
            auto n = integer_in<int32_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            if (n) s.*m = *n;
            return n.has_value();
          },
          [&](std::optional<int64_t> Settings::*m) {
            if (v.is_null()) {
              (s.*m).reset();
              return true;
            }
            auto n = integer_in<int64_t>(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
            if (n) s.*m = *n;
            return n.has_value();
          },
          [&](std::vector<uint8_t> Settings::*m) {
            if (!v.is_array()) return false;
            std::vector<uint8_t> list;
            for (const json& e : v) {
              auto n = integer_in<uint8_t>(e, 0, 255);
              if (!n) return false;
              list.push_back(*n);
            }
            s.*m = std::move(list);
            return true;
          },
      },
      member);
}

// Maps the variant's alternative index to the wording used in error messages; any index past 5
// gets the array wording.
std::string expected_type(const settings_detail::Member& member) {
  switch (member.index()) {
    case 0: return "a string";
    case 1: return "an integer from 0 to 4294967295";
    case 2: return "an integer from 0 to 255";
    case 3: return "a boolean";
    case 4: return "a 32-bit integer or null";
    case 5: return "a 64-bit integer or null";
    default: return "an array of integers from 0 to 255";
  }
}

// The view value of one field. Strings go through utf8_lossy first so the JSON string holds valid
// UTF-8. An unset optional becomes null, and a byte list becomes an array of numbers.
json field_value(const Settings& s, const settings_detail::Member& member) {
  return std::visit(Overload{
                        [&](std::string Settings::*m) { return json(utf8_lossy(s.*m)); },
                        [&](uint32_t Settings::*m) { return json(s.*m); },
                        [&](uint8_t Settings::*m) { return json(s.*m); },
                        [&](bool Settings::*m) { return json(s.*m); },
                        [&](std::optional<int32_t> Settings::*m) { return s.*m ? json(*(s.*m)) : json(nullptr); },
                        [&](std::optional<int64_t> Settings::*m) { return s.*m ? json(*(s.*m)) : json(nullptr); },
                        [&](std::vector<uint8_t> Settings::*m) {
                          json list = json::array();
                          for (uint8_t b : s.*m) list.push_back(b);
                          return list;
                        },
                    },
                    member);
}

// A JSON string as the settings file writes it: quotation mark, backslash and
// control characters escaped, everything else as UTF-8.
std::string json_string(std::string_view raw) {
  // After the lossy conversion, every byte from 0x20 up, including each byte of a multibyte
  // sequence, is copied as it is.
  const std::string text = utf8_lossy(raw);
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Strings and byte lists get their own layout; every other field is field_value dumped compactly,
// such as true, 600 or null.
std::string file_value(const Settings& s, const settings_detail::Member& member) {
  if (std::holds_alternative<std::string Settings::*>(member)) {
    return json_string(s.*std::get<std::string Settings::*>(member));
  }
  if (std::holds_alternative<std::vector<uint8_t> Settings::*>(member)) {
    const auto& list = s.*std::get<std::vector<uint8_t> Settings::*>(member);
    // An empty list stays on one line. Otherwise each number goes on its own line at four spaces,
    // and the bracket closes at the field's two-space indent: {1, 2} becomes "[\n    1,\n    2\n
    // ]".
    if (list.empty()) return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < list.size(); ++i) {
      out += "    " + std::to_string(list[i]);
      out += i + 1 < list.size() ? ",\n" : "\n";
    }
    return out + "  ]";
  }
  return field_value(s, member).dump();
}

}  // namespace

// Built once, in kFields order, on the first call. The views refer to the keys held by kFields.
const std::vector<std::string_view>& settings_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    for (const auto& f : kFields) k.push_back(f.key);
    return k;
  }();
  return keys;
}

// The two folders have no initializer in the struct, so they are filled here from docs_dir().
Settings settings_default() {
  Settings s;
  s.shots_folder = path_text(docs_dir() / "Screenshots");
  s.reports_folder = path_text(docs_dir() / "Reports");
  return s;
}

Settings settings_clone(const Settings& record) { return record; }

// Starts from the defaults, so a key that is absent keeps its default value. An object is read by
// name and its unknown keys are ignored. An array is read by position: element i fills field i,
// and a short array leaves the remaining fields at their defaults. The first value that does not
// fit ends the read with an error naming its key.
Result<Settings> settings_from_value(const json& value) {
  Settings s = settings_default();
  if (value.is_object()) {
    for (const auto& f : kFields) {
      const auto it = value.find(std::string(f.key));
      if (it == value.end()) continue;
      if (!read_field(s, f.member, *it)) {
        return Error{"invalid value for " + in_quotes(f.key) + ": expected " + expected_type(f.member)};
      }
    }
    return s;
  }
  if (value.is_array()) {
    // An array longer than the field list is refused before any element is read.
    if (value.size() > kFields.size()) {
      return Error{"invalid length " + std::to_string(value.size()) + ", expected at most 52 elements"};
    }
    for (size_t i = 0; i < value.size(); ++i) {
      if (!read_field(s, kFields[i].member, value[i])) {
        return Error{"invalid value for " + in_quotes(kFields[i].key) + ": expected " + expected_type(kFields[i].member)};
      }
    }
    return s;
  }
  return Error{"invalid type: expected a settings object"};
}

// The callback returns true for every event, so parsing always runs to the end. Only the first
// fault is kept, and it is reported only when the text is valid JSON.
Result<Settings> settings_parse(std::string_view bytes) {
  std::string fault;
  std::vector<std::set<std::string>> open_objects;
  int depth = 0;
  // open_objects is a stack with one set of seen keys for each object that is open.
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        [[fallthrough]];
      case json::parse_event_t::array_start:
        if (++depth > kMaxDepth && fault.empty()) fault = "recursion limit exceeded";
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        --depth;
        break;
      case json::parse_event_t::array_end:
        --depth;
        break;
      case json::parse_event_t::key: {
        // Only a repeated settings key is a fault; unknown keys are skipped whatever they hold.
        const std::string key = parsed.get<std::string>();
        const bool known = std::find(settings_keys().begin(), settings_keys().end(), key) != settings_keys().end();
        // depth == 1 limits the check to the root object. A repeat inside a nested object, as in
        // {"x": {"theme": 1, "theme": 2}}, is not flagged, and neither is a repeated key that is
        // not a settings key.
        if (depth == 1 && known && !open_objects.back().insert(key).second && fault.empty()) {
          fault = "duplicate field " + in_quotes(key);
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  // With allow_exceptions false, malformed input gives a discarded value instead of throwing.
  json value = json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error{"settings file is not valid JSON"};
  if (!fault.empty()) return Error{fault};
  return settings_from_value(value);
}

// Builds the file text by hand so the keys come in kFields order rather than nlohmann's sorted
// order. The text has no final line break.
std::string settings_json(const Settings& record) {
  std::string out = "{\n";
  for (size_t i = 0; i < kFields.size(); ++i) {
    out += "  " + in_quotes(kFields[i].key) + ": " + file_value(record, kFields[i].member);
    if (i + 1 < kFields.size()) out += ",\n";
  }
  return out + "\n}";
}

// Assigning into json::object() stores the members sorted by name, unlike settings_json, which
// keeps the fields' order.
json settings_value(const Settings& record) {
  json object = json::object();
  for (const auto& f : kFields) object[std::string(f.key)] = field_value(record, f.member);
  return object;
}


}  // namespace util
