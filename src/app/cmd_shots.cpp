// The screenshot commands: the day's list, a plain copy of one screenshot,
// deletion, and the task bodies that capture now and load a picture.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "app/commands.h"
#include "app/runtime.h"
#include "app/shots_tasks.h"
#include "crypto/crypto.h"
#include "db/query.h"
#include "events/events.h"
#include "shots/capture.h"
#include "shots/files.h"
#include "shots/image.h"
#include "shots/view.h"
#include "util/clock.h"
#include "util/files.h"
#include "util/paths.h"
#include "util/random.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool has_row(const fs::path& path) {
  return db::query_i64("SELECT COUNT(*) FROM screenshots WHERE path = ?1", {util::path_text(path)}) > 0;
}

// Writes the copy to the target through a private temporary file in the same
// folder and a rename: the copy is the user's alone, a link at the target is
// replaced rather than followed, and no live file of the program is replaced.
// A plain screenshot is copied in pieces as it is read; a sealed one arrives
// opened (`opened`).
util::Result<void> write_private(const fs::path& target, const shots::ShotFile& file,
                                 const std::optional<std::string>& opened) {
  auto temp = util::create_chosen_temporary(target, 0600);
  if (!temp) return util::Error{temp.error()};
  auto copied = opened ? util::write_temporary(*temp, *opened)
                       : shots::shot_file_pieces(file, [&](std::string_view piece) {
                           return util::write_temporary(*temp, piece);
                         });
  // A temporary given up on is removed as it goes.
  if (!copied) return copied;
  return util::commit_temporary(std::move(*temp), target, true);
}

}  // namespace

Answer cmd_shots_list(Args& a) {
  const std::string day = a.text("day");
  if (!a.ok()) return rejected(a);
  const auto [from, to] = util::day_bounds(day);
  json out = json::object();
  out["shots"] = db::query_json(
      "SELECT id, ts, path, monitor, encrypted, blurred, size FROM screenshots WHERE ts >= ?1 AND ts < ?2 ORDER BY ts",
      {from, to});
  out["days"] = db::query_json(
      "SELECT date(ts, 'unixepoch', 'localtime') d, COUNT(*) n FROM screenshots GROUP BY d ORDER BY d DESC LIMIT 120");
  out["unlocked"] = shots::vault_unlocked();
  out["has_vault"] = !util::settings_get().vault_secret.empty();
  out["total_mb"] = static_cast<double>(db::query_i64("SELECT SUM(size) FROM screenshots")) / 1048576.0;
  return out;
}

Answer cmd_shot_export(Args& a) {
  const int64_t id = a.i64("id");
  if (!a.ok()) return rejected(a);
  const json rows = db::query_json("SELECT path FROM screenshots WHERE id = ?1", {id});
  if (rows.empty() || !rows[0]["path"].is_string()) return util::Error{"gone"};
  const fs::path stored(rows[0]["path"].get<std::string>());
  const auto file = shots::shot_file_open(stored, util::settings_get().shots_folder);
  if (!file) return util::Error{"gone"};
  std::optional<std::string> opened;
  if (file->sealed) {
    auto jpeg = shots::shot_unsealed(*file);
    if (!jpeg) return util::Error{jpeg.error()};
    opened = std::move(*jpeg);
  }

  fs::path target = stored;
  target.replace_extension("jpg");
  // A plain screenshot's copy, or a target that is another screenshot's own
  // file (a plain and a sealed one taken in the same second), gets ".copy.jpg".
  if (target == stored || has_row(target)) {
    target = stored;
    target.replace_extension("copy.jpg");
    if (has_row(target)) return util::file_error(target, EEXIST);
  }
  const auto written = write_private(target, *file, opened);
  if (!written.ok()) return util::Error{written.error()};
  return json(util::path_text(target));
}

Answer cmd_shots_delete(Args& a) {
  const std::vector<int64_t> ids = a.i64_list("ids");
  if (!a.ok()) return rejected(a);
  if (auto removed = shots::shot_remove(ids, util::settings_get().shots_folder); !removed) {
    return util::Error{removed.error()};
  }
  return json(nullptr);
}

shots::CaptureResult shot_now_capture() { return shots::shot_capture(util::settings_get()); }

util::Result<std::string> shot_image_load(int64_t id, bool thumb) {
  const json rows = db::query_json("SELECT path, encrypted FROM screenshots WHERE id = ?1", {id});
  if (rows.empty()) return util::Error{"gone"};
  const std::string path = rows[0]["path"].is_string() ? rows[0]["path"].get<std::string>() : std::string();
  auto bytes = shots::shot_bytes(path, util::settings_get().shots_folder);
  if (!bytes.ok()) return util::Error{bytes.error()};
  std::string data = std::move(*bytes);
  if (thumb) {
    if (auto small = shots::thumbnail_jpeg(data)) data = std::move(*small);
  }
  return "data:image/jpeg;base64," + crypto::base64_encode(crypto::byte_view(data));
}

void task_shot_now(Call& call) {
  const shots::CaptureResult r = runtime().blocking([] { return shot_now_capture(); });
  json event = {{"type", "shot"}, {"count", r.count}};
  if (r.vault_missing) event["error"] = "vault";
  (void)events::page_event_emit(event);
  call.responder.resolve(r.count);
}

void task_shot_image(Call& call) {
  Args a(call.name, call.args);
  const int64_t id = a.i64("id");
  const bool thumb = a.boolean("thumb");
  if (!a.ok()) {
    call.responder.reject(a.error());
    return;
  }
  const auto picture = runtime().blocking([id, thumb] { return shot_image_load(id, thumb); });
  if (picture.ok()) {
    call.responder.resolve(picture.value());
  } else {
    call.responder.reject(picture.error());
  }
}

}  // namespace app
