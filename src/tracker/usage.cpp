#include "tracker/usage.h"

#include <unicode/utf8.h>

#include "db/query.h"

namespace tracker {
namespace {

// The first n Unicode scalar values of valid UTF-8.
std::string first_scalars(const std::string& text, size_t n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  for (size_t count = 0; i < len && count < n; ++count) U8_FWD_1(bytes, i, len);
  return text.substr(0, static_cast<size_t>(i));
}

}  // namespace

void usage_update(TrackerState& st, const win::ForegroundSample& sample, int64_t t) {
  // The key holds the full title: titles that differ after the stored part
  // are still different rows.
  std::string key = sample.exe + "|" + sample.site + "|" + sample.title;
  if (st.usage) {
    db::usage_end(st.usage->first, t);
    if (st.usage->second == key) return;
    st.usage.reset();
  }
  auto id = db::insert("INSERT INTO app_usage(start, end, exe, app, title, site) VALUES (?1, ?1, ?2, ?3, ?4, ?5)",
                       {t, sample.exe, sample.app, first_scalars(sample.title, 200), sample.site});
  st.usage = std::make_pair(id ? *id : int64_t{0}, std::move(key));
}

}  // namespace tracker
