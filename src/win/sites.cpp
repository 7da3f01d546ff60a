#include "win/sites.h"

#include <unicode/utf8.h>

#include <array>
#include <utility>
#include <vector>

#include "util/text.h"

namespace win {
namespace {

struct Browser {
  std::string_view exe;
  std::vector<std::string_view> suffixes;
};

// The suffixes each browser appends to the page title, tried in this order.
// Chromium under its own name appends " - Chromium"; on Linux it is known as
// chrome.exe, so that suffix is tried last.
const std::array<Browser, 7>& browsers() {
  static const std::array<Browser, 7> table = {{
      {"chrome.exe", {" - Google Chrome", " - Chromium"}},
      {"msedge.exe", {" - Microsoft\u200B Edge", " - Microsoft Edge"}},
      {"firefox.exe", {" \u2014 Mozilla Firefox", " - Mozilla Firefox"}},
      {"brave.exe", {" - Brave"}},
      {"opera.exe", {" - Opera"}},
      {"vivaldi.exe", {" - Vivaldi"}},
      {"arc.exe", {" - Arc"}},
  }};
  return table;
}

// Title fragment -> host, tried in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kKnownSites = {{
    {"YouTube", "youtube.com"},
    {"Facebook", "facebook.com"},
    {"Messenger", "messenger.com"},
    {"Instagram", "instagram.com"},
    {"WhatsApp", "web.whatsapp.com"},
    {"Gmail", "mail.google.com"},
    {"GitHub", "github.com"},
    {"Stack Overflow", "stackoverflow.com"},
    {"ChatGPT", "chatgpt.com"},
    {"Claude", "claude.ai"},
    {"Netflix", "netflix.com"},
    {"LinkedIn", "linkedin.com"},
    {"/ X", "twitter.com"},
    {"Twitter", "twitter.com"},
    {"Reddit", "reddit.com"},
    {"TikTok", "tiktok.com"},
    {"Upwork", "upwork.com"},
    {"Fiverr", "fiverr.com"},
    {"Google Docs", "docs.google.com"},
    {"Google Sheets", "docs.google.com"},
    {"Google Slides", "docs.google.com"},
    {"Google Drive", "drive.google.com"},
    {"Canva", "canva.com"},
    {"Figma", "figma.com"},
    {"Google Search", "google.com"},
    {"Wikipedia", "wikipedia.org"},
    {"Amazon", "amazon.com"},
    {"Daraz", "daraz.com.bd"},
    {"Twitch", "twitch.tv"},
    {"Discord", "discord.com"},
    {"Telegram", "web.telegram.org"},
    {"Notion", "notion.so"},
    {"Trello", "trello.com"},
    {"Jira", "atlassian.net"},
    {"Prothom Alo", "prothomalo.com"},
    {"Google Meet", "meet.google.com"},
    {"Zoom", "zoom.us"},
    {"Pinterest", "pinterest.com"},
}};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void strip_prefixes(std::string_view& s, std::string_view prefix) {
  while (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
}

// The first run of characters between Unicode white space.
std::string_view first_word(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t start = -1;
  while (i < len) {
    const int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, len, c);
    const bool space = c >= 0 && util::is_white_space(static_cast<char32_t>(c));
    if (space && start >= 0) return text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start));
    if (!space && start < 0) start = at;
  }
  return start < 0 ? std::string_view{} : text.substr(static_cast<size_t>(start));
}

}  // namespace

bool host_like(std::string_view text) {
  // (label ".")+ then two or more letters: the last label is letters only,
  // every earlier one is one or more of a-z, 0-9 and '-'.
  const size_t last_dot = text.rfind('.');
  if (last_dot == std::string_view::npos) return false;
  const std::string_view tld = text.substr(last_dot + 1);
  if (tld.size() < 2) return false;
  for (char c : tld) {
    if (c < 'a' || c > 'z') return false;
  }
  size_t label = 0;
  for (char c : text.substr(0, last_dot + 1)) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return true;
}

std::string site_from_title(std::string_view page_title) {
  for (const auto& [fragment, host] : kKnownSites) {
    if (page_title.find(fragment) != std::string_view::npos) return std::string(host);
  }
  std::string_view word = first_word(page_title);
  strip_prefixes(word, "https://");
  strip_prefixes(word, "http://");
  word = word.substr(0, word.find('/'));
  const std::string lower = util::to_lower(word);
  if (!host_like(lower)) return {};
  std::string_view host = lower;
  strip_prefixes(host, "www.");
  return std::string(host);
}

std::optional<PageInfo> browser_page(std::string_view exe, std::string_view window_text) {
  for (const auto& b : browsers()) {
    if (b.exe != exe) continue;
    std::string_view title = window_text;
    for (std::string_view suffix : b.suffixes) {
      const size_t at = window_text.rfind(suffix);
      if (at != std::string_view::npos) {
        title = window_text.substr(0, at);
        break;
      }
    }
    if (ends_with(title, " - Personal")) title.remove_suffix(11);
    if (ends_with(title, " - Work")) title.remove_suffix(7);
    return PageInfo{std::string(title), site_from_title(title)};
  }
  return std::nullopt;
}

}  // namespace win
