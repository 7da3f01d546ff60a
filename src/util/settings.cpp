#include "util/files.h"
#include "util/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <sstream>

#include "util/paths.h"
#include "util/settings_fields.h"
#include "util/text.h"

namespace util {
namespace fs = std::filesystem;
using nlohmann::json;
using settings_detail::kFields;

namespace {

constexpr int kMaxDepth = 128;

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
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u <= hi) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    const int64_t i = v.get<int64_t>();
    if (i >= lo && (i < 0 || static_cast<uint64_t>(i) <= hi)) return static_cast<T>(i);
  }
  return std::nullopt;
}

// Stores one JSON value into a field; false when it does not fit the field's type.
bool read_field(Settings& s, const settings_detail::Member& member, const json& v) {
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

std::string file_value(const Settings& s, const settings_detail::Member& member) {
  if (std::holds_alternative<std::string Settings::*>(member)) {
    return json_string(s.*std::get<std::string Settings::*>(member));
  }
  if (std::holds_alternative<std::vector<uint8_t> Settings::*>(member)) {
    const auto& list = s.*std::get<std::vector<uint8_t> Settings::*>(member);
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

// The shared record. Writers take their turns on save_mutex and change the
// record only once settings.json holds the change, so that what the pages show
// is what the next start reads; readers are not held up while a file is synced.
// Lock order: save_mutex, then lock.
struct Shared {
  std::shared_mutex lock;
  Settings record = settings_init();

  std::mutex save_mutex;  // one writer of settings.json (and of the record) at a time

  std::mutex gate_mutex;
  std::function<void()> save_gate;
};

Shared& shared() {
  static Shared instance;
  return instance;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

// --- The settings file that was not read at start.
std::mutex problem_mutex;
std::optional<SettingsProblem> load_problem;

// A file helper's error ("<path>: <reason>") as the settings' writers report
// it: after settings.json, the file the user knows, whichever file failed.
Error settings_error(const fs::path& path, const std::string& text) {
  const std::string prefix = path.string() + ": ";
  return Error{"settings.json: " + (text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text)};
}

// An unreadable settings file holds the user's keys (the vault among them):
// it is copied beside itself as "settings.json.bad-" and its modification time
// (local, to the second), with "-2", "-3", ... when that name is taken, before
// anything can replace it. No copy is ever overwritten; the same bytes kept
// before under that name (at start, then at the save) are not copied again.
// The copy's path; on failure the reason its last write failed.
Result<fs::path> keep_unreadable(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  std::string stamp = "unknown";
  const auto written = fs::last_write_time(file, ec);
  if (!ec) {
    const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const time_t secs = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    tm local{};
    char text[32] = {};
    if (localtime_r(&secs, &local) != nullptr && std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) > 0) {
      stamp = text;
    }
  }
  const std::string base = (file.parent_path() / ("settings.json.bad-" + stamp)).string();
  const auto name_of = [&](unsigned n) { return n == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(n + 1)); };
  const auto kept_before = [&](const fs::path& there) { return read_file(there) == bytes; };
  return write_new_file_first_free(name_of, 100, bytes, "settings.json", kept_before);
}

fs::path settings_path() { return data_dir() / "settings.json"; }

// A settings file we could not read holds the user's keys (the vault among
// them): it is kept before it is replaced, and it is not replaced when it
// cannot be kept.
Result<void> keep_before_replacing(const fs::path& target) {
  std::error_code ec;
  if (!fs::exists(target, ec)) return {};
  const auto old = read_file(target);
  if (!old || settings_parse(*old).ok()) return {};
  if (auto kept = keep_unreadable(target, *old); !kept) return Error{kept.error()};
  return {};
}

// Renames the written file over settings.json; caller holds the save mutex.
Result<void> install_settings_file(const fs::path& written) {
  const fs::path target = settings_path();
  if (auto kept = keep_before_replacing(target); !kept) {
    ::unlink(written.c_str());
    return kept;
  }
  if (auto installed = install_file(written, target); !installed) return settings_error(target, installed.error());
  return {};
}

// Writes the file; caller holds the save mutex.
Result<void> write_settings_file(const Settings& record) {
  const fs::path target = settings_path();
  auto temp = create_temporary(target);
  if (!temp) return settings_error(target, temp.error());
  if (auto written = write_temporary(*temp, settings_json(record)); !written) {
    return settings_error(target, written.error());
  }
  if (auto kept = keep_before_replacing(target); !kept) return kept;
  if (auto committed = commit_temporary(std::move(*temp), target); !committed) {
    return settings_error(target, committed.error());
  }
  return {};
}

}  // namespace

const std::vector<std::string_view>& settings_keys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> k;
    for (const auto& f : kFields) k.push_back(f.key);
    return k;
  }();
  return keys;
}

Settings settings_default() {
  Settings s;
  s.shots_folder = path_text(docs_dir() / "Screenshots");
  s.reports_folder = path_text(docs_dir() / "Reports");
  return s;
}

Settings settings_clone(const Settings& record) { return record; }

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

Result<Settings> settings_parse(std::string_view bytes) {
  std::string fault;
  std::vector<std::set<std::string>> open_objects;
  int depth = 0;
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
  json value = json::parse(bytes.begin(), bytes.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error{"settings file is not valid JSON"};
  if (!fault.empty()) return Error{fault};
  return settings_from_value(value);
}

std::string settings_json(const Settings& record) {
  std::string out = "{\n";
  for (size_t i = 0; i < kFields.size(); ++i) {
    out += "  " + in_quotes(kFields[i].key) + ": " + file_value(record, kFields[i].member);
    if (i + 1 < kFields.size()) out += ",\n";
  }
  return out + "\n}";
}

json settings_value(const Settings& record) {
  json object = json::object();
  for (const auto& f : kFields) object[std::string(f.key)] = field_value(record, f.member);
  return object;
}

Settings settings_init() {
  const fs::path path = settings_path();
  const auto bytes = read_file(path);
  std::optional<SettingsProblem> problem;
  Settings record;
  if (!bytes) {
    record = settings_default();
  } else if (auto parsed = settings_parse(*bytes)) {
    record = std::move(parsed).value();
  } else {
    // Defaults for every key; the start-up tells the user where the file is kept.
    auto kept = keep_unreadable(path, *bytes);
    problem = SettingsProblem{path, parsed.error(), kept ? *kept : fs::path()};
    record = settings_default();
  }
  std::lock_guard lock(problem_mutex);
  load_problem = std::move(problem);
  return record;
}

std::optional<SettingsProblem> settings_problem() {
  (void)settings_get();  // the file is read on first use
  std::lock_guard lock(problem_mutex);
  return load_problem;
}

Settings settings_get() {
  Shared& s = shared();
  std::shared_lock lock(s.lock);
  return s.record;
}

void settings_read(const std::function<void(const Settings&)>& read) {
  Shared& s = shared();
  std::shared_lock lock(s.lock);
  read(s.record);
}

Result<Settings> settings_update(const std::function<void(Settings&)>& change) {
  Shared& s = shared();
  std::function<void()> gate;
  {
    std::lock_guard lock(s.gate_mutex);
    gate = s.save_gate;
  }
  if (gate) gate();
  std::lock_guard turn(s.save_mutex);
  // Only writers change the record, and they take their turns: the copy stays
  // the current record while the file is written.
  Settings next = settings_get();
  change(next);
  if (auto written = write_settings_file(next); !written) return Error{written.error()};
  std::unique_lock lock(s.lock);
  s.record = next;
  return next;
}

Result<Settings> settings_replace(const Settings& record) {
  return settings_update([&](Settings& s) { s = record; });
}

void settings_set_save_gate(std::function<void()> gate) {
  Shared& s = shared();
  std::lock_guard lock(s.gate_mutex);
  s.save_gate = std::move(gate);
}

Result<Settings> settings_commit(const std::function<Result<Settings>(const Settings& current)>& commit) {
  Shared& s = shared();
  std::lock_guard turn(s.save_mutex);
  std::unique_lock lock(s.lock);
  auto next = commit(s.record);
  if (!next) return next;
  s.record = next.value();
  return next;
}

Result<void> settings_file_install(const fs::path& written) { return install_settings_file(written); }

void settings_live_files_register() { live_file_register("settings.json"); }

void settings_reset() {
  Settings fresh = settings_init();
  Shared& s = shared();
  std::lock_guard turn(s.save_mutex);
  std::unique_lock lock(s.lock);
  s.record = std::move(fresh);
}

}  // namespace util
