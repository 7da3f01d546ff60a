/*
 * Holds the SQL text that builds the tracker database and the category rules a new database starts
 * with. Every CREATE in the text has IF NOT EXISTS, so the whole text can run on each open:
 * missing tables and indexes are added, and existing ones are left as they are, rows included.
 * shape.cpp runs the same text in a private in-memory database and uses the tables it makes as the
 * model that a restored backup is compared against.
 */
#include "db/schema.h"

namespace db {

// The column text here is what table_fits compares a backup's tables with, token by token. A
// column added to an existing table is never added to databases that already have that table, and
// any such database then fails database_is_ours, because one of our columns is missing there. The
// table constraints must match exactly too. Each rule name is unique, since it is the primary key
// of app_rules.
const char* const kSchema = R"SQL(PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS projects (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL,
  name TEXT NOT NULL,
  client TEXT NOT NULL DEFAULT '',
  rate REAL NOT NULL DEFAULT 0,
  color TEXT NOT NULL DEFAULT '#6366f1',
  archived INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tasks (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL,
  project_id INTEGER,
  name TEXT NOT NULL,
  done INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL,
  kind TEXT NOT NULL, -- work | break
  start INTEGER NOT NULL,
  end INTEGER, -- end NULL = running
  project_id INTEGER,
  task_id INTEGER,
  note TEXT NOT NULL DEFAULT '',
  manual INTEGER NOT NULL DEFAULT 0,
  source TEXT NOT NULL DEFAULT 'timer'
);
CREATE INDEX IF NOT EXISTS idx_sessions_start ON sessions(start);
CREATE INDEX IF NOT EXISTS idx_sessions_end ON sessions(end);
CREATE TABLE IF NOT EXISTS app_usage (
  id INTEGER PRIMARY KEY,
  start INTEGER NOT NULL,
  end INTEGER NOT NULL,
  exe TEXT NOT NULL,
  app TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  site TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_usage_start ON app_usage(start);
CREATE TABLE IF NOT EXISTS app_rules (
  name TEXT PRIMARY KEY,
  category TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS activity (
  slot INTEGER PRIMARY KEY,
  active INTEGER NOT NULL,
  total INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS idle_log (
  id INTEGER PRIMARY KEY,
  start INTEGER NOT NULL,
  end INTEGER NOT NULL,
  action TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS screenshots (
  id INTEGER PRIMARY KEY,
  ts INTEGER NOT NULL,
  path TEXT NOT NULL,
  monitor INTEGER NOT NULL DEFAULT 0,
  encrypted INTEGER NOT NULL DEFAULT 0,
  blurred INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_shots_ts ON screenshots(ts);
CREATE TABLE IF NOT EXISTS badges (
  id TEXT PRIMARY KEY,
  earned INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS kv (
  k TEXT PRIMARY KEY,
  v TEXT NOT NULL
);
)SQL";

// Each pair is a lower-case program or host name and one of three categories: productive, neutral
// or distracting. The declared size, 43, equals the number of entries. One more entry without
// raising it fails to compile, and one removed without lowering it leaves a pair of empty views at
// the end.
const std::array<std::pair<std::string_view, std::string_view>, 43> kDefaultRules = {{
    {"code.exe", "productive"},
    {"devenv.exe", "productive"},
    {"idea64.exe", "productive"},
    {"pycharm64.exe", "productive"},
    {"winword.exe", "productive"},
    {"excel.exe", "productive"},
    {"powerpnt.exe", "productive"},
    {"outlook.exe", "productive"},
    {"photoshop.exe", "productive"},
    {"illustrator.exe", "productive"},
    {"figma.exe", "productive"},
    {"afterfx.exe", "productive"},
    {"adobe premiere pro.exe", "productive"},
    {"windowsterminal.exe", "productive"},
    {"notepad++.exe", "productive"},
    {"slack.exe", "neutral"},
    {"teams.exe", "neutral"},
    {"ms-teams.exe", "neutral"},
    {"zoom.exe", "neutral"},
    {"explorer.exe", "neutral"},
    {"steam.exe", "distracting"},
    {"spotify.exe", "neutral"},
    {"vlc.exe", "distracting"},
    {"github.com", "productive"},
    {"stackoverflow.com", "productive"},
    {"docs.google.com", "productive"},
    {"upwork.com", "productive"},
    {"fiverr.com", "productive"},
    {"chatgpt.com", "productive"},
    {"claude.ai", "productive"},
    {"canva.com", "productive"},
    {"figma.com", "productive"},
    {"mail.google.com", "neutral"},
    {"linkedin.com", "neutral"},
    {"web.whatsapp.com", "neutral"},
    {"youtube.com", "distracting"},
    {"facebook.com", "distracting"},
    {"instagram.com", "distracting"},
    {"tiktok.com", "distracting"},
    {"netflix.com", "distracting"},
    {"twitter.com", "distracting"},
    {"reddit.com", "distracting"},
    {"messenger.com", "distracting"},
}};

}  // namespace db
