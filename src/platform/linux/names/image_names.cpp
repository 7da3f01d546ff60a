/*
 * Translates between the Linux executable names seen on this desktop and the Windows image names
 * the rules and browser table use, and finds an application's display name in the desktop's
 * .desktop files. image_name and installed_file both read the one kAliases table: the first maps
 * forward, the second goes back by probing folders of a search path. desktop_entries_load collects
 * folders from the XDG variables, parses each file with desktop_entry_parse and keeps the first
 * entry per id. desktop_name then picks from that list in three passes.
 */
#include "platform/linux/names/image_names.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace platform::linux_os {
namespace {

// Linux executables of the applications that the default category rules and
// the browser table name by their Windows image. Applications without a Linux
// build (Office, Visual Studio, the Adobe tools, Notepad++, Explorer, Windows
// Terminal) have no row.
constexpr std::array<std::pair<std::string_view, std::string_view>, 31> kAliases = {{
    {"firefox", "firefox.exe"},
    {"firefox-esr", "firefox.exe"},
    {"firefox-bin", "firefox.exe"},
    {"google-chrome", "chrome.exe"},
    {"google-chrome-stable", "chrome.exe"},
    {"chrome", "chrome.exe"},
    {"chromium", "chrome.exe"},
    {"chromium-browser", "chrome.exe"},
    {"msedge", "msedge.exe"},
    {"microsoft-edge", "msedge.exe"},
    {"microsoft-edge-stable", "msedge.exe"},
    {"brave", "brave.exe"},
    {"brave-browser", "brave.exe"},
    {"opera", "opera.exe"},
    {"vivaldi", "vivaldi.exe"},
    {"vivaldi-bin", "vivaldi.exe"},
    {"code", "code.exe"},
    {"code-oss", "code.exe"},
    {"idea", "idea64.exe"},
    {"idea.sh", "idea64.exe"},
    {"pycharm", "pycharm64.exe"},
    {"pycharm.sh", "pycharm64.exe"},
    {"figma-linux", "figma.exe"},
    {"slack", "slack.exe"},
    {"teams", "teams.exe"},
    {"teams-for-linux", "ms-teams.exe"},
    {"zoom", "zoom.exe"},
    {"zoom.real", "zoom.exe"},
    {"steam", "steam.exe"},
    {"spotify", "spotify.exe"},
    {"vlc", "vlc.exe"},
}};

// Only the bytes 'A' to 'Z' change, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Carriage returns are stripped so files with CRLF line ends still parse; newlines need no
// stripping because getline already removes them.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Without a slash the whole path is returned; a path ending in a slash gives an empty name.
std::string file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The program named by an Exec= line: its first word, without quotes and
// without an "env VAR=value" prefix.
std::string exec_program(std::string_view exec) {
  // Words split on whitespace, so a quoted path containing spaces arrives as several words; quotes
  // are removed only from a word that both starts and ends with one.
  std::istringstream words{std::string(exec)};
  std::string word;
  while (words >> word) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    // Example: "env FOO=1 /usr/bin/code --new" skips "env" and "FOO=1" and returns "code".
    if (word == "env" || word.find('=') != std::string::npos) continue;
    return file_name_of(word);
  }
  return {};
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const std::pair<std::string_view, std::string_view>> image_aliases() {
  return kAliases;
}

// Example: "Code" lowers to "code", which has a row, giving "code.exe"; "MyTool" has no row and
// gives "mytool".
std::string image_name(std::string_view file_name) {
  const std::string lower = ascii_lower(file_name);
  for (const auto& [linux_name, windows_name] : kAliases) {
    if (lower == linux_name) return std::string(windows_name);
  }
  return lower;
}

// Rows are the outer loop, so table order outranks path order: a row earlier in the table found in
// the last folder beats a later row found in the first folder. The bare executable name is
// returned, not its full path.
std::optional<std::string> installed_file(std::string_view image_name, std::string_view search_path) {
  for (const auto& [linux_name, windows_name] : kAliases) {
    if (windows_name != image_name) continue;
    size_t begin = 0;
    // The <= lets the entry after the last colon be read: find returns npos, which min clamps to
    // the size, and begin then passes the size and ends the loop. Example: "/a::/b" gives "/a", ""
    // and "/b".
    while (begin <= search_path.size()) {
      const size_t colon = std::min(search_path.find(':', begin), search_path.size());
      const std::string_view dir = search_path.substr(begin, colon - begin);
      begin = colon + 1;
      // An empty entry would be the working folder: no place to look for a program.
      if (dir.empty()) continue;
      const std::filesystem::path candidate = std::filesystem::path(dir) / linux_name;
      std::error_code ec;
      // The error_code overload does not throw on unreadable folders; access checks execute
      // permission for this process.
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return std::string(linux_name);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> installed_file(std::string_view image_name) {
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to the usual program folders.
  return installed_file(image_name, path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
}

std::optional<DesktopEntry> desktop_entry_parse(std::string_view id, std::string_view text) {
  DesktopEntry entry;
  entry.id = std::string(id);
  bool in_main = false;
  bool hidden = false;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view l = trim_ascii(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      // Any other group header, such as an action group, ends the main section, so its keys are
      // ignored.
      in_main = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const size_t eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_ascii(l.substr(0, eq));
    const std::string_view value = trim_ascii(l.substr(eq + 1));
    // Keys must match exactly, so localised keys such as "Name[de]" are skipped; a repeated key
    // overwrites the earlier value.
    if (key == "Name") {
      entry.name = std::string(value);
    } else if (key == "StartupWMClass") {
      entry.wm_class = std::string(value);
    } else if (key == "Exec") {
      entry.exec_name = exec_program(value);
    } else if (key == "Hidden" && value == "true") {
      hidden = true;
    }
  }
  // An entry without a Name is dropped along with hidden ones.
  if (hidden || entry.name.empty()) return std::nullopt;
  return entry;
}

// Each pass returns the first match in list order, so the order desktop_entries_load gives (user
// folder first) settles ties. An empty class skips both class passes, and an empty file name skips
// the Exec pass.
std::optional<std::string> desktop_name(const std::vector<DesktopEntry>& entries, std::string_view exec_file,
                                        std::string_view wm_class) {
  const std::string cls = ascii_lower(wm_class);
  const std::string exe = ascii_lower(exec_file);
  if (!cls.empty()) {
    for (const auto& e : entries) {
      if (ascii_lower(e.wm_class) == cls) return e.name;
    }
    for (const auto& e : entries) {
      if (ascii_lower(e.id) == cls) return e.name;
    }
  }
  if (!exe.empty()) {
    for (const auto& e : entries) {
      if (ascii_lower(e.exec_name) == exe) return e.name;
    }
  }
  return std::nullopt;
}

std::vector<DesktopEntry> desktop_entries_load() {
  namespace fs = std::filesystem;
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // XDG_DATA_HOME wins over HOME; with neither set, no user folder is searched.
  if (data_home != nullptr && *data_home != '\0') {
    dirs.emplace_back(fs::path(data_home) / "applications");
  } else if (home != nullptr && *home != '\0') {
    dirs.emplace_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = data_dirs != nullptr && *data_dirs != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  std::istringstream parts(list);
  std::string dir;
  while (std::getline(parts, dir, ':')) {
    if (!dir.empty()) dirs.emplace_back(fs::path(dir) / "applications");
  }

  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;  // an id in an earlier folder hides later ones
  for (const auto& d : dirs) {
    std::error_code ec;
    // A missing folder sets ec and the loop never runs; an error partway stops that folder only.
    // The walk is recursive, yet the id is only the stem, so files of the same name in subfolders
    // share one id.
    for (fs::recursive_directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() != ".desktop" || !it->is_regular_file(ec)) continue;
      const std::string id = p.stem().string();
      // The id is recorded before parsing, so a hidden or nameless entry still hides later files
      // with the same id.
      if (!seen.insert(id).second) continue;
      std::ifstream in(p, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (auto e = desktop_entry_parse(id, text.str())) entries.push_back(std::move(*e));
    }
  }
  return entries;
}

}  // namespace platform::linux_os
