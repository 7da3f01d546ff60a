#include "tracker/usage.h"

#include "db/query.h"
#include "db/writes.h"
#include "util/text.h"

namespace tracker {

void usage_update(TrackerState& st, const win::ForegroundSample& sample, int64_t t) {
  // The key holds the full title: titles that differ after the stored part
  // are still different rows.
  std::string key = sample.exe + "|" + sample.site + "|" + sample.title;
  if (st.usage) {
    db::usage_end(st.usage->first, t);
    if (st.usage->second == key) return;
    st.usage.reset();
  }
  auto id = db::insert(db::writes::kUsageOpen,
                       {t, sample.exe, sample.app, util::first_scalars(sample.title, 200), sample.site});
  st.usage = std::make_pair(id ? *id : int64_t{0}, std::move(key));
}

}  // namespace tracker
