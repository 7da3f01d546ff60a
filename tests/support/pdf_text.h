// What the PDF writer drew, read back from its content streams: each text's
// box and each filled rectangle, in points from the top-left corner, so that
// tests can measure the room between texts as the reader sees it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/pdf.h"

namespace testing_support {

struct TextBox {
  std::string text;
  int page = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // top-left origin, y downwards
  float baseline = 0;
  float size = 0;
  bool bold = false;
};

struct FilledRect {
  int page = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// WinAnsi bytes of a drawn string back to UTF-8, so that the writer's width
// tables can measure them.
inline std::string pdf_utf8_of(const std::string& bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out += ch;
    } else if (b == 0x80) {
      out += "\u20AC";
    } else if (b >= 0xA0) {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    } else {
      ADD_FAILURE() << "unexpected byte " << int(b);
    }
  }
  return out;
}

// The lines of a whole file (pages counted at each "stream") or of one page's
// content, as the writer emits them.
template <typename Each>
void pdf_lines(std::string_view bytes, Each&& each) {
  int page = bytes.starts_with("%PDF") ? 0 : 1;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find('\n', at);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string line(bytes.substr(at, end - at));
    at = end + 1;
    if (line == "stream") ++page;
    each(page, line);
  }
}

// Every text operator: its box from the baseline, with the fonts' ascender
// (718) and descender (207) in thousandths of the size. Empty texts are left out.
inline std::vector<TextBox> pdf_text_boxes(std::string_view bytes, float page_height = 842) {
  std::vector<TextBox> out;
  const std::regex op(R"(^BT /F([12]) ([0-9.]+) Tf [0-9. ]+ rg ([0-9.-]+) ([0-9.-]+) Td \((.*)\) Tj ET$)");
  pdf_lines(bytes, [&](int page, const std::string& line) {
    std::smatch m;
    if (!std::regex_match(line, m, op)) {
      if (line.rfind("BT ", 0) == 0) ADD_FAILURE() << "unread text operator: " << line;
      return;
    }
    std::string raw;
    const std::string escaped = m[5];
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] != '\\') {
        raw += escaped[i];
      } else if (i + 3 < escaped.size() && std::isdigit(static_cast<unsigned char>(escaped[i + 1]))) {
        raw += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        raw += escaped[++i];
      }
    }
    if (raw.empty()) return;
    TextBox box;
    box.bold = m[1] == "2";
    box.size = std::stof(m[2]);
    box.text = pdf_utf8_of(raw);
    box.page = page;
    box.x0 = std::stof(m[3]);
    box.baseline = page_height - std::stof(m[4]);
    box.x1 = box.x0 + pdf::text_width(box.text, box.size, box.bold);
    box.y0 = box.baseline - 0.718f * box.size;
    box.y1 = box.baseline + 0.207f * box.size;
    out.push_back(std::move(box));
  });
  return out;
}

inline std::vector<FilledRect> pdf_filled_rects(std::string_view bytes, float page_height = 842) {
  std::vector<FilledRect> out;
  const std::regex op(R"(^[0-9. ]+ rg ([0-9.-]+) ([0-9.-]+) ([0-9.-]+) ([0-9.-]+) re f$)");
  pdf_lines(bytes, [&](int page, const std::string& line) {
    std::smatch m;
    if (!std::regex_match(line, m, op)) return;
    const float x = std::stof(m[1]), y = std::stof(m[2]), w = std::stof(m[3]), h = std::stof(m[4]);
    out.push_back({page, x, page_height - y - h, x + w, page_height - y});
  });
  return out;
}

// Two texts share a line when their boxes overlap from top to bottom.
inline bool share_line(const TextBox& a, const TextBox& b) {
  return a.page == b.page && a.y0 < b.y1 && b.y0 < a.y1;
}

// The room between two texts side by side (negative when they overlap).
inline float gap_between(const TextBox& a, const TextBox& b) {
  return a.x1 <= b.x0 ? b.x0 - a.x1 : b.x1 <= a.x0 ? a.x0 - b.x1 : -std::min(a.x1 - b.x0, b.x1 - a.x0);
}

// The one text that is exactly `text` (the test stops when there is none or more).
inline std::optional<TextBox> pdf_text_named(const std::vector<TextBox>& boxes, std::string_view text) {
  std::optional<TextBox> found;
  for (const TextBox& b : boxes) {
    if (b.text != text) continue;
    if (found) return std::nullopt;
    found = b;
  }
  return found;
}

// A text whose width at the size lies in (more_than, at_most], built from
// the writer's own width tables; empty when none was found. Over a room: a
// text just wider than the room (by at most a point) is cut by a layout that
// keeps the room and drawn whole by one whose room is a point larger; a text
// just narrower is drawn whole, within a point of its neighbour's gap.
inline std::string text_of_width(float more_than, float at_most, float size, bool bold) {
  static const std::string kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,:;-'";
  const auto inside = [&](const std::string& s) {
    const float w = pdf::text_width(s, size, bold);
    return w > more_than && w <= at_most;
  };
  std::string base;
  while (pdf::text_width(base + "MM", size, bold) <= more_than) base += 'M';
  // The rest is at most two wide letters; up to three letters more land in
  // the window, or else with one wide letter fewer.
  for (int tries = 0; tries < 3; ++tries) {
    std::vector<std::string> tails = {""};
    for (const char a : kChars) tails.emplace_back(1, a);
    for (const char a : kChars)
      for (const char b : kChars) tails.push_back(std::string{a, b});
    for (const std::string& tail : tails) {
      if (inside(base + tail)) return base + tail;
    }
    for (const char a : kChars)
      for (const char b : kChars)
        for (const char c : kChars) {
          if (inside(base + a + b + c)) return base + a + b + c;
        }
    if (base.empty()) break;
    base.pop_back();
  }
  return {};
}

}  // namespace testing_support
