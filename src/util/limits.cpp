#include "util/limits.h"

#include "util/text.h"

namespace util {

std::optional<Error> text_refusal(std::string_view text, const TextLimit& limit) {
  // A scalar value takes one to four bytes, so most texts are decided by their size alone.
  const bool longer = text.size() <= limit.max     ? false
                      : limit.in_bytes             ? true
                      : text.size() > 4 * limit.max ? true
                                                    : scalar_count(text) > limit.max;
  if (longer) return Error{limit.error};
  return std::nullopt;
}

std::optional<Error> texts_refusal(std::initializer_list<LimitedText> texts) {
  for (const LimitedText& t : texts) {
    if (auto refusal = text_refusal(t.text, t.limit)) return refusal;
  }
  return std::nullopt;
}

}  // namespace util
