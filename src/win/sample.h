// The foreground sample: which application and web site the user looks at,
// with the process-wide cache of application display names.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace win {

struct ForegroundSample {
  std::string exe;    // lower-case image file name, never empty
  std::string app;    // display name
  std::string title;  // window title; for a browser the page title
  std::string site;   // lower-case host without "www.", or empty
  bool operator==(const ForegroundSample&) const = default;
};

// Full image path -> display name, for the life of the process.
struct AppNames {
  std::mutex mutex;
  std::map<std::string, std::string> names;
};
extern AppNames APP_NAMES;

// Exe -> the executable's own file name, where the platform knows an
// executable by another name (on Linux the browsers and the applications of
// the default rules carry their Windows image names: chromium is chrome.exe);
// the one seen last, for the life of the process.
struct ImageFiles {
  std::mutex mutex;
  std::map<std::string, std::string> files;
};
extern ImageFiles IMAGE_FILES;

// The window text as a buffer of 512 UTF-16 units holds it: at most 511 units,
// a surrogate pair cut in half becomes U+FFFD; invalid UTF-8 is repaired.
std::string title_cut(std::string_view text);

// The display name fallback: the exe without its ".exe" endings, first
// character upper-cased ("notepad.exe" -> "Notepad"); the exe itself when
// nothing is left.
std::string name_from_exe(std::string_view exe);

// The display name of an image: cached, else the application's own
// description, else name_from_exe; Explorer and the app frame host have fixed names.
std::string app_display_name(const std::string& image_path, std::string_view exe, const std::string& wm_class);

// The executable a user knows for an exe as it is stored: the file seen last
// under it, else the one this machine has under it, else the exe itself.
std::string exe_file(const std::string& exe);

// The window in the foreground as a sample; nothing when there is no window
// or its process image cannot be read.
std::optional<ForegroundSample> foreground_sample();

}  // namespace win
