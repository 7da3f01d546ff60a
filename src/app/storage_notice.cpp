#include "app/storage_notice.h"

#include <cstdio>

#include "app/windows.h"
#include "db/connection.h"
#include "db/query.h"
#include "platform/shell.h"
#include "util/paths.h"
#include "util/settings.h"

namespace app {
namespace {

// Every text of the notice in one language; the system's own messages (a
// path, SQLite's or the system's reason) are set in as they are.
struct Texts {
  const char* title;
  const char* nothing_saved;
  const char* not_saved_for_now;
  const char* sessions_not_ended;
  const char* sessions_not_read;
  const char* settings_not_read;
  std::string (*cannot_open)(const std::string& path, const std::string& message);
  std::string (*cannot_use)(const std::string& path, const std::string& message);
  std::string (*not_ended)(const std::string& path, const std::string& why,
                           const std::string& count_as);
  std::string (*not_read)(const std::string& path, const std::string& why);
  const char* ended_once_usable;  // after cannot_use, when start-up could not end them
  const char* busy;               // why, when another program holds the database's lock
  const char* full;               // why, when there was no room
  const char* count_work_and_break;
  const char* count_break;
  const char* count_work;
  const char* count_open;
  std::string (*settings_unread)(const std::string& path, const std::string& message);
  std::string (*kept_as)(const std::string& path);
  const char* not_kept;
};

const Texts kEnglish = {
    "Hourloom \u2014 storage problem",
    "Nothing you track will be saved",
    "Nothing you track is saved for now",
    "Sessions left open were not ended",
    "Sessions left open could not be looked for",
    "Your settings were not read",
    [](const std::string& path, const std::string& message) {
      return "The database " + path + " cannot be opened: " + message +
             ". Hourloom runs on an empty database in memory: nothing you track will be saved.";
    },
    [](const std::string& path, const std::string& message) {
      return "The database " + path + " cannot be used: " + message +
             ". Nothing you track is saved until it can be; Hourloom tries again with every "
             "change.";
    },
    [](const std::string& path, const std::string& why, const std::string& count_as) {
      return "The sessions that Hourloom's last run left open in " + path +
             " could not be ended: " + why + ". " + count_as +
             "; Hourloom tries again while it runs and at its next start.";
    },
    [](const std::string& path, const std::string& why) {
      return "Hourloom could not read " + path +
             " to end the sessions its last run may have left open: " + why +
             ". It tries again while it runs and at its next start, and ends them at the time "
             "that run was last seen.";
    },
    " Once it can be, the sessions Hourloom's last run may have left open end at the time that "
    "run was last seen.",
    "another program is holding Hourloom's data",
    "there is no room left for Hourloom's data",
    "They count as work and break time until they are ended",
    "They count as break time until they are ended",
    "They count as work until they are ended",
    "They stay open until they are ended",
    [](const std::string& path, const std::string& message) {
      return "The settings file " + path + " was not read: " + message +
             ". Hourloom uses the default settings; ";
    },
    [](const std::string& path) { return "your settings file was kept as " + path + "."; },
    "your settings file could not be kept under another name.",
};

const Texts kBangla = {
    "Hourloom \u2014 সংরক্ষণে সমস্যা",
    "আপনার ট্র্যাক করা কিছুই সংরক্ষিত হবে না",
    "আপাতত আপনার ট্র্যাক করা কিছুই সংরক্ষিত হচ্ছে না",
    "খোলা থাকা সেশনগুলো শেষ করা যায়নি",
    "খোলা থাকা সেশনগুলো খুঁজে দেখা যায়নি",
    "আপনার সেটিংস পড়া যায়নি",
    [](const std::string& path, const std::string& message) {
      return "ডাটাবেস " + path + " খোলা যায়নি: " + message +
             "। Hourloom মেমরিতে একটি খালি ডাটাবেসে চলছে: আপনার ট্র্যাক করা কিছুই সংরক্ষিত হবে না।";
    },
    [](const std::string& path, const std::string& message) {
      return "ডাটাবেস " + path + " ব্যবহার করা যাচ্ছে না: " + message +
             "। এটি ব্যবহার করা না যাওয়া পর্যন্ত আপনার ট্র্যাক করা কিছুই সংরক্ষিত হবে না; প্রতিটি "
             "পরিবর্তনে Hourloom আবার চেষ্টা করে।";
    },
    [](const std::string& path, const std::string& why, const std::string& count_as) {
      return "Hourloom গতবার চলার সময় " + path +
             "-এ যে সেশনগুলো খোলা রেখে গেছে সেগুলো শেষ করা যায়নি: " + why + "। " + count_as +
             "; Hourloom চলার সময় এবং পরের বার চালু হলে আবার চেষ্টা করবে।";
    },
    [](const std::string& path, const std::string& why) {
      return "Hourloom গতবার যে সেশনগুলো খোলা রেখে থাকতে পারে সেগুলো শেষ করতে " + path +
             " পড়া যায়নি: " + why +
             "। Hourloom চলার সময় এবং পরের বার চালু হলে আবার চেষ্টা করবে, এবং সেগুলো গতবার "
             "শেষ যে সময়ে চালু দেখা গিয়েছিল সেই সময়ে শেষ করবে।";
    },
    " এটি ব্যবহার করা গেলে, Hourloom গতবার যে সেশনগুলো খোলা রেখে থাকতে পারে সেগুলো গতবার শেষ "
    "যে সময়ে চালু দেখা গিয়েছিল সেই সময়ে শেষ হবে।",
    "অন্য একটি প্রোগ্রাম Hourloom-এর ডেটা ধরে রেখেছে",
    "Hourloom-এর ডেটার জন্য আর জায়গা নেই",
    "শেষ না হওয়া পর্যন্ত এগুলো কাজ ও বিরতির সময় হিসেবে গণ্য হবে",
    "শেষ না হওয়া পর্যন্ত এগুলো বিরতির সময় হিসেবে গণ্য হবে",
    "শেষ না হওয়া পর্যন্ত এগুলো কাজ হিসেবে গণ্য হবে",
    "শেষ না হওয়া পর্যন্ত এগুলো খোলা থাকবে",
    [](const std::string& path, const std::string& message) {
      return "সেটিংস ফাইল " + path + " পড়া যায়নি: " + message +
             "। Hourloom ডিফল্ট সেটিংস ব্যবহার করছে; ";
    },
    [](const std::string& path) { return "আপনার সেটিংস ফাইলটি " + path + " নামে রাখা হয়েছে।"; },
    "আপনার সেটিংস ফাইলটি অন্য নামে রাখা যায়নি।",
};

// What the sessions still open count as until they are ended: work, break
// time, or both.
std::string open_sessions_count_as(const Texts& t) {
  bool work = false;
  bool rest = false;
  for (const auto& kind : db::query_rows("SELECT DISTINCT kind FROM sessions WHERE end IS NULL", {},
                                         [](const db::Row& row) { return row.text(0); })) {
    (kind == "break" ? rest : work) = true;
  }
  if (work && rest) return t.count_work_and_break;
  if (rest) return t.count_break;
  if (work) return t.count_work;
  return t.count_open;
}

// The cause in the user's words; SQLite's own text only where it says more
// than they would ("database is locked" names no program, "disk I/O error"
// no lack of room).
std::string in_words(const Texts& t, db::WriteCause cause, const std::string& message) {
  switch (cause) {
    case db::WriteCause::busy:
      return t.busy;
    case db::WriteCause::full:
      return t.full;
    case db::WriteCause::other:
      break;
  }
  return message;
}

}  // namespace

std::optional<Notice> storage_notice(const std::optional<Unclosed>& unclosed) {
  const auto db = db::open_problem();
  const auto settings = util::settings_problem();
  if (!db && !settings && !unclosed) return std::nullopt;

  const Texts& t = ui_lang() == "bn" ? kBangla : kEnglish;
  Notice notice;
  notice.title = t.title;
  if (db) {
    const std::string path = util::path_text(db->path);
    const std::string why = in_words(t, db::write_cause(db->code, db->system_errno), db->message);
    notice.heading = db->in_memory ? t.nothing_saved : t.not_saved_for_now;
    notice.details = db->in_memory ? t.cannot_open(path, why) : t.cannot_use(path, why);
    // Nothing written to the file can have ended them; they end once it can be written.
    if (unclosed && !db->in_memory) notice.details += t.ended_once_usable;
  } else if (unclosed) {
    // They go on counting as what they are until they are ended.
    const std::string path = util::path_text(db::file_path());
    const std::string why = in_words(t, unclosed->cause, unclosed->message);
    notice.heading = unclosed->unread ? t.sessions_not_read : t.sessions_not_ended;
    notice.details = unclosed->unread ? t.not_read(path, why)
                                      : t.not_ended(path, why, open_sessions_count_as(t));
  } else {
    notice.heading = t.settings_not_read;
  }
  if (settings) {
    if (!notice.details.empty()) notice.details += "\n\n";
    notice.details += t.settings_unread(util::path_text(settings->path), settings->message);
    notice.details +=
        settings->kept_as.empty() ? t.not_kept : t.kept_as(util::path_text(settings->kept_as));
  }
  return notice;
}

bool storage_notice_raise(const std::optional<Unclosed>& unclosed) {
  const auto notice = storage_notice(unclosed);
  if (!notice) return true;
  std::fprintf(stderr, "%s: %s\n%s\n", notice->title.c_str(), notice->heading.c_str(),
               notice->details.c_str());
  std::fflush(stderr);
  return platform::shell().problem_notice(notice->title, notice->heading, notice->details);
}

}  // namespace app
