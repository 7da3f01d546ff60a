// The page and palette the PDF summary and the PDF invoice share, so the two
// documents keep one look.
#pragma once

#include "pdf/pdf.h"

namespace report::style {

// A4 in points.
constexpr float W = 595;
constexpr float H = 842;

// The least room between two texts side by side.
constexpr float kGap = 12;

constexpr pdf::Rgb kWhite{1, 1, 1};
constexpr pdf::Rgb kPale{0.93f, 0.94f, 1};
constexpr pdf::Rgb kInk{0.12f, 0.13f, 0.2f};
constexpr pdf::Rgb kMuted{0.42f, 0.45f, 0.55f};
constexpr pdf::Rgb kCard{0.96f, 0.96f, 0.99f};
constexpr pdf::Rgb kAccent{0.31f, 0.27f, 0.9f};
constexpr pdf::Rgb kRule{0.88f, 0.89f, 0.93f};

}  // namespace report::style
