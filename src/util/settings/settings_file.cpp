// settings.json and the shared record read from it: loading, the writers'
// turns, and the staged changes that land together with other data.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "util/fail_points.h"
#include "util/files/descriptors.h"
#include "util/files/live_files.h"
#include "util/files/temporaries.h"
#include "util/files/whole_file.h"
#include "util/lock_order.h"
#include "util/paths.h"
#include "util/settings/settings.h"
#include "util/settings/settings_kept.h"

namespace util {
namespace fs = std::filesystem;
using settings_detail::file_bytes;
using settings_detail::keep_before_replacing;
using settings_detail::keep_unreadable;

namespace {

constexpr const char* kFileName = "settings.json";
// The settings.json a staged change replaces, until that change is done.
constexpr const char* kPreviousName = "settings.json.before-restore";

fs::path settings_path() {
  return data_dir() / kFileName;
}
fs::path previous_path() {
  return data_dir() / kPreviousName;
}

// The shared record. Writers take their turns on save_mutex and change the
// record only once settings.json holds the change, so that what the pages show
// is what the next start reads; readers are not held up while a file is synced.
// Lock order: save_mutex, then lock; both after the current project's lock and
// before the tracker's (util/lock_order.h).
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

// --- The settings file that was not read at start.
std::mutex problem_mutex;
std::optional<SettingsProblem> load_problem;

// A file helper's error ("<path>: <reason>") as the settings' writers report
// it: after settings.json, the file the user knows, whichever file failed.
Error settings_error(const fs::path& path, const std::string& text) {
  const std::string prefix = path.string() + ": ";
  return Error{"settings.json: " +
               (text.rfind(prefix, 0) == 0 ? text.substr(prefix.size()) : text)};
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

// Runs the test's gate, with no lock held, before a writer takes its turn.
void pass_gate(Shared& s) {
  std::function<void()> gate;
  {
    std::lock_guard lock(s.gate_mutex);
    gate = s.save_gate;
  }
  if (gate) gate();
}

}  // namespace

// Makes the turns: only the writers below hand one out, each while it holds
// the save mutex.
class settings_detail::Writers {
 public:
  static SettingsTurn turn() { return SettingsTurn(); }
};

Settings settings_init() {
  const fs::path path = settings_path();
  const auto bytes = file_bytes(path);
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
  const LockRankHeld order(LockRank::settings);
  Shared& s = shared();
  std::shared_lock lock(s.lock);
  return s.record;
}

void settings_read(const std::function<void(const Settings&)>& read) {
  const LockRankHeld order(LockRank::settings);
  Shared& s = shared();
  std::shared_lock lock(s.lock);
  read(s.record);
}

Result<Settings> settings_update(const std::function<void(Settings&)>& change) {
  lock_order_check(LockRank::settings);
  Shared& s = shared();
  pass_gate(s);
  const LockRankHeld order(LockRank::settings);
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

Result<Settings> settings_update_with(
    const std::function<void(Settings&)>& change,
    const std::function<Result<void>(const Settings& next)>& between) {
  lock_order_check(LockRank::settings);
  Shared& s = shared();
  pass_gate(s);
  const LockRankHeld order(LockRank::settings);
  std::lock_guard own_turn(s.save_mutex);
  const Settings current = settings_get();
  Settings next = current;
  change(next);
  if (next == current) {
    if (auto done = between(next); !done) return Error{done.error()};
    return next;
  }
  SettingsTurn turn = settings_detail::Writers::turn();
  auto staged = turn.stage(next);
  if (!staged) return Error{staged.error()};
  if (auto done = between(next); !done) {
    turn.discard(*staged);
    return Error{done.error()};
  }
  auto installed = turn.install(*staged);
  // The transaction cannot go back: the record follows it, and the file is
  // written again the long way (a rename refused once may pass now).
  if (!installed) installed = write_settings_file(next);
  {
    std::unique_lock lock(s.lock);
    s.record = next;
  }
  if (!installed) return Error{installed.error()};
  return next;
}

void settings_set_save_gate(std::function<void()> gate) {
  Shared& s = shared();
  std::lock_guard lock(s.gate_mutex);
  s.save_gate = std::move(gate);
}

Result<Settings> settings_commit(
    const std::function<Result<Settings>(SettingsTurn& turn, const Settings& current)>& commit) {
  const LockRankHeld order(LockRank::settings);
  Shared& s = shared();
  std::lock_guard own_turn(s.save_mutex);
  SettingsTurn turn = settings_detail::Writers::turn();
  // Readers go on with the current record while `commit` puts its files in
  // place (a restore's swap may wait seconds for a checkpoint): only the
  // change of record waits for them.
  auto next = commit(turn, settings_get());
  if (!next) return next;
  std::unique_lock lock(s.lock);
  s.record = next.value();
  return next;
}

Result<SettingsStaged> SettingsTurn::stage(const Settings& record, bool keep_previous) {
  const fs::path target = settings_path();
  auto temp = create_temporary(target);
  if (!temp) return settings_error(target, temp.error());
  if (auto written = write_temporary(*temp, settings_json(record)); !written) {
    return settings_error(target, written.error());
  }
  if (auto synced = sync_temporary(*temp); !synced) return settings_error(target, synced.error());
  struct stat st {};
  if (::fstat(temp->fd.get(), &st) != 0) {
    const Error error = settings_error(target, file_error(target, errno).text);
    discard_temporary(*temp);
    return error;
  }
  if (auto kept = keep_before_replacing(target); !kept) {
    discard_temporary(*temp);
    return Error{kept.error()};
  }
  SettingsStaged staged;
  staged.dev = static_cast<uint64_t>(st.st_dev);
  staged.ino = static_cast<uint64_t>(st.st_ino);
  staged.path = temp->keep();
  if (keep_previous) {
    ::unlink(previous_path().c_str());  // left by a change cut short
    if (sys::link(target.c_str(), previous_path().c_str()) == 0) {
      staged.kept_before = true;
    } else if (errno != ENOENT) {
      const Error error = settings_error(previous_path(), file_error(previous_path(), errno).text);
      discard(staged);
      return error;
    }
  }
  return staged;
}

Result<void> SettingsTurn::install(const SettingsStaged& staged) {
  const fs::path target = settings_path();
  if (auto installed = install_file(staged.path, target); !installed)
    return settings_error(target, installed.error());
  return {};
}

void SettingsTurn::discard(const SettingsStaged& staged) {
  ::unlink(staged.path.c_str());
  if (staged.kept_before) ::unlink(previous_path().c_str());
}

Result<void> SettingsTurn::put_back(bool kept_before) {
  const fs::path target = settings_path();
  const int moved =
      kept_before ? sys::rename(previous_path().c_str(), target.c_str()) : ::unlink(target.c_str());
  if (moved != 0 && (kept_before || errno != ENOENT))
    return settings_error(target, file_error(target, errno).text);
  folder_sync(target.parent_path());
  return {};
}

void SettingsTurn::previous_drop() {
  std::error_code ec;
  fs::remove(previous_path(), ec);
}

bool SettingsTurn::holds(uint64_t dev, uint64_t ino) const {
  struct stat st {};
  return ino != 0 && ::stat(settings_path().c_str(), &st) == 0 &&
         static_cast<uint64_t>(st.st_ino) == ino && static_cast<uint64_t>(st.st_dev) == dev;
}

Result<void> SettingsTurn::install_written(const fs::path& written) {
  const fs::path target = settings_path();
  if (auto kept = keep_before_replacing(target); !kept) return kept;
  if (sys::rename(written.c_str(), target.c_str()) != 0) {
    return settings_error(target, file_error(target, errno).text);
  }
  folder_sync(target.parent_path());
  return {};
}

void settings_leftovers_clean() {
  const fs::path data = data_dir();
  std::error_code ec;
  temporaries_clean(data / kFileName);
  // The fixed name earlier versions saved under: a save cut short left its
  // whole new record there, the vault's keys with it. (The settings they
  // staged for a restore go with that restore's marker, which names them.)
  fs::remove(data / "settings.json.tmp", ec);
}

void settings_live_files_register() {
  live_file_register(kFileName);
  live_file_register(kPreviousName);
}

void settings_reset() {
  Settings fresh = settings_init();
  const LockRankHeld order(LockRank::settings);
  Shared& s = shared();
  std::lock_guard turn(s.save_mutex);
  std::unique_lock lock(s.lock);
  s.record = std::move(fresh);
}

}  // namespace util
