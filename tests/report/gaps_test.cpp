// The room each PDF layout keeps between two texts that share a line, at its
// narrowest: every case draws typed texts around the room the layout leaves
// them, half a point apart, so that a gap, a place or a width check one point
// off draws one of them whole and too close. Positions are read back from the
// content stream; the room is measured from the neighbour as drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

#include "report/report.h"
#include "stats/fixture.h"
#include "support/pdf_text.h"
#include "support/temp_dir.h"
#include "util/identity.h"
#include "util/settings/settings.h"

namespace {

using testing_support::FilledRect;
using testing_support::gap_between;
using testing_support::pdf_filled_rects;
using testing_support::pdf_text_boxes;
using testing_support::pdf_text_named;
using testing_support::text_of_width;
using testing_support::TextBox;

constexpr float kEps = 0.01f;

// The one text on the first page that `is` picks (none when there are more).
std::optional<TextBox> text_where(const std::string& pdf,
                                  const std::function<bool(const TextBox&)>& is) {
  std::optional<TextBox> found;
  for (const TextBox& b : pdf_text_boxes(pdf)) {
    if (b.page != 1 || !is(b)) continue;
    if (found) return std::nullopt;
    found = b;
  }
  return found;
}

class Gaps : public ::testing::Test {
 protected:
  Gaps() {
    store_.system().set_now(static_cast<double>(fixture::at("2024-06-10 12:00")));
    // 20.00 earned on one day.
    const int64_t project = fixture::project("Website", 20);
    fixture::session("work", fixture::at("2024-06-04 09:00"), fixture::at("2024-06-04 10:00"),
                     project);
  }
  static std::string summary(const std::string& title = "Work report") {
    return report::summary_pdf_bytes("2024-06-03", "2024-06-09", title);
  }
  static std::string invoice(const std::string& sender, const std::string& currency) {
    return report::invoice_pdf_bytes({.from = "2024-06-01",
                                      .to = "2024-06-30",
                                      .number = "7",
                                      .sender = sender,
                                      .currency = currency});
  }
  static void currency(const std::string& text) {
    testing_support::must(util::settings_update([&](util::Settings& s) { s.currency = text; }));
  }

  testing_support::ScopedTz tz_{"UTC"};
  testing_support::FreshStore store_;
};

// A typed text and a fixed neighbour on the same line: the typed one is cut
// (or set smaller, then cut) where it would come closer than the gap.
TEST_F(Gaps, TextsSideBySideKeepTheirRoomAtItsNarrowest) {
  struct Case {
    const char* name;
    float gap;
    bool bold;
    bool typed_on_left;      // else it ends at a fixed place and grows leftwards
    std::string neighbour;   // drawn the same whatever was typed
    std::string with_typed;  // what the typed text's line holds besides it
    std::function<std::string(const std::string& typed)> draw;
    std::function<bool(const TextBox&)> is_typed;
  };
  // The text at the baseline that starts in the left half of the page, or ends in the right half.
  const auto on_line = [](float baseline, bool left) {
    return [baseline, left](const TextBox& b) {
      return std::abs(b.baseline - baseline) < kEps &&
             (left ? b.x0 < 595.0f / 2 : b.x1 > 595.0f / 2);
    };
  };
  const std::string dates = "2024-06-03  to  2024-06-09   \u00B7   ";
  const Case cases[] = {
      {"summary: the title before the program's name", 12, true, true, util::kAppName, "",
       [](const std::string& typed) { return summary(typed); }, on_line(44, true)},
      {"summary: the dates and your name before the credit", 12, false, true,
       std::string("by ") + util::kDeveloper, dates,
       [](const std::string& typed) {
         testing_support::must(
             util::settings_update([&](util::Settings& s) { s.your_name = typed; }));
         return summary();
       },
       on_line(66, true)},
      {"invoice: the sender after INVOICE", 12, true, false, "INVOICE", "",
       [](const std::string& typed) { return invoice(typed, "USD"); }, on_line(72, false)},
      {"invoice: the total after TOTAL", 12, true, false, "TOTAL", " 20.00",
       [](const std::string& typed) { return invoice("Me", typed); },
       [](const TextBox& b) { return b.text.ends_with(" 20.00"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where the two stand with a short text: the typed line's fixed end, the neighbour's near side.
    const std::string plain = c.draw("A");
    const auto short_typed = text_where(plain, c.is_typed);
    const auto near = pdf_text_named(pdf_text_boxes(plain), c.neighbour);
    ASSERT_TRUE(short_typed && near);
    const float between = c.typed_on_left ? near->x0 - short_typed->x0 : short_typed->x1 - near->x1;
    // The size a text is cut at: that of a very long one (a total is set smaller first).
    const auto long_one = text_where(c.draw(std::string(300, 'M')), c.is_typed);
    ASSERT_TRUE(long_one);
    const float size = long_one->size;
    const float room = between - c.gap - pdf::text_width(c.with_typed, size, c.bold);
    // Texts around the room, half a point apart: whichever the layout draws
    // whole or cut, none comes closer than the gap, and the widest drawn whole
    // ends within half a point of it.
    int whole = 0;
    for (float over = -2; over <= 2; over += 0.5f) {
      SCOPED_TRACE(over);
      const std::string typed = text_of_width(room + over - 0.5f, room + over, size, c.bold);
      ASSERT_FALSE(typed.empty());
      const std::string pdf = c.draw(typed);
      const auto drawn = text_where(pdf, c.is_typed);
      const auto neighbour = pdf_text_named(pdf_text_boxes(pdf), c.neighbour);
      ASSERT_TRUE(drawn && neighbour);
      if (drawn->text.find("...") == std::string::npos) ++whole;
      EXPECT_GE(gap_between(*drawn, *neighbour), c.gap - kEps) << drawn->text;
    }
    EXPECT_EQ(whole, 5) << "drawn whole up to the room, cut beyond it";
  }
}

// A card's figure ends the card's inner room short of its right edge: the
// EARNED figure, whose currency is typed, at the size where the currency
// gives way.
TEST_F(Gaps, CardFiguresKeepTheirRoomInsideTheCard) {
  constexpr float kInside = 6;
  const auto earned = [](const std::string& pdf) {
    return text_where(pdf, [](const TextBox& b) { return b.text.ends_with(" 20.00"); });
  };
  const auto card_around = [](const std::string& pdf,
                              const TextBox& text) -> std::optional<FilledRect> {
    for (const FilledRect& r : pdf_filled_rects(pdf)) {
      if (r.page == text.page && r.x0 <= text.x0 && text.x0 < r.x1 && r.y0 <= text.y0 &&
          text.y1 <= r.y1 && r.x1 - r.x0 > 3)
        return r;
    }
    return std::nullopt;
  };
  currency("A");
  const std::string plain = summary();
  const auto short_figure = earned(plain);
  ASSERT_TRUE(short_figure);
  const auto card = card_around(plain, *short_figure);
  ASSERT_TRUE(card);
  // The size the figure is cut at: that of a very long currency.
  currency(std::string(300, 'M'));
  const auto long_figure = earned(summary());
  ASSERT_TRUE(long_figure);
  const float size = long_figure->size;
  const float room = card->x1 - kInside - short_figure->x0 - pdf::text_width(" 20.00", size, true);
  int whole = 0;
  for (float over = -2; over <= 2; over += 0.5f) {
    SCOPED_TRACE(over);
    const std::string typed = text_of_width(room + over - 0.5f, room + over, size, true);
    ASSERT_FALSE(typed.empty());
    currency(typed);
    const std::string pdf = summary();
    const auto figure = earned(pdf);
    ASSERT_TRUE(figure);
    if (figure->text.find("...") == std::string::npos) ++whole;
    EXPECT_EQ(figure->size, size);
    EXPECT_GE(card->x1 - figure->x1, kInside - kEps) << figure->text;
  }
  EXPECT_EQ(whole, 5) << "drawn whole up to the room, cut beyond it";
}

}  // namespace
