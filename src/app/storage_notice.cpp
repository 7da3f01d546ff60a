#include "app/storage_notice.h"

#include <cstdio>

#include "db/connection.h"
#include "db/query.h"
#include "platform/shell.h"
#include "util/paths.h"
#include "util/settings.h"

namespace app {
namespace {

// What the sessions still open count as until they are ended: work, break
// time, or both.
std::string open_sessions_count_as() {
  bool work = false;
  bool rest = false;
  for (const auto& kind : db::query_rows("SELECT DISTINCT kind FROM sessions WHERE end IS NULL", {},
                                         [](const db::Row& row) { return row.text(0); })) {
    (kind == "break" ? rest : work) = true;
  }
  if (work && rest) return "They count as work and break time until they are ended";
  if (rest) return "They count as break time until they are ended";
  if (work) return "They count as work until they are ended";
  return "They stay open until they are ended";
}

}  // namespace

std::optional<Notice> storage_notice(const std::optional<std::string>& unclosed) {
  const auto db = db::open_problem();
  const auto settings = util::settings_problem();
  if (!db && !settings && !unclosed) return std::nullopt;

  Notice notice;
  notice.title = "Hourloom \u2014 storage problem";
  notice.heading = db         ? "Nothing you track will be saved"
                   : unclosed ? "Sessions left open were not ended"
                              : "Your settings were not read";
  if (db) {
    const std::string path = util::path_text(db->path);
    notice.details = db->in_memory
                         ? "The database " + path + " cannot be opened: " + db->message +
                               ". Hourloom runs on an empty database in memory: nothing you track will be saved."
                         : "The database " + path + " cannot be used: " + db->message +
                               ". Nothing you track will be saved.";
  }
  if (unclosed && !db) {
    // They go on counting as what they are until they are ended: the next start tries again.
    notice.details = "The sessions that Hourloom's last run left open in " + util::path_text(db::file_path()) +
                     " could not be ended: " + *unclosed + ". " + open_sessions_count_as() +
                     "; Hourloom tries again at its next start.";
  }
  if (settings) {
    if (!notice.details.empty()) notice.details += "\n\n";
    notice.details += "The settings file " + util::path_text(settings->path) + " was not read: " + settings->message +
                      ". Hourloom uses the default settings; ";
    notice.details += settings->kept_as.empty()
                          ? "your settings file could not be kept under another name."
                          : "your settings file was kept as " + util::path_text(settings->kept_as) + ".";
  }
  return notice;
}

bool storage_notice_raise(const std::optional<std::string>& unclosed) {
  const auto notice = storage_notice(unclosed);
  if (!notice) return true;
  std::fprintf(stderr, "%s: %s\n%s\n", notice->title.c_str(), notice->heading.c_str(), notice->details.c_str());
  std::fflush(stderr);
  return platform::shell().problem_notice(notice->title, notice->heading, notice->details);
}

}  // namespace app
