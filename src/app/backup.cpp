// Making a backup: the database's copy and the settings of one state,
// archived and encrypted into a file beside the target that takes its name
// only when whole.
#include "app/backup.h"

#include <future>
#include <optional>
#include <span>
#include <string>

#include "app/restore.h"
#include "archive/zip.h"
#include "crypto/crypto.h"
#include "crypto/envelope_file.h"
#include "db/copy.h"
#include "util/files/temporaries.h"
#include "util/random.h"
#include "util/settings/settings.h"
#include "util/unfilled.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using crypto::Bytes;

}  // namespace

util::Result<void> backup_write(const fs::path& target, std::string_view password) {
  // The file comes into being beside the target, renamed over it only when
  // whole; the target is refused first when it is one of the live files.
  auto temp = util::create_chosen_temporary(target);
  if (!temp) return util::Error{temp.error()};
  // Given up on any path below, the temporary goes with `temp`.
  // The key derivation has a fixed cost and needs nothing but the password:
  // it runs beside the copy and the compression.
  const auto salt = util::random16();
  auto key = std::async(std::launch::async, [&] { return crypto::key_derive(password, salt); });

  // The copy and the settings come from one state: no restore replaces
  // them meanwhile.
  std::optional<util::Result<db::MappedCopy>> copy;
  std::string settings;
  restore_step("copying");
  restore_kept_out([&] {
    util::settings_read([&](const util::Settings& current) {
      copy.emplace(db::copy_live());
      settings = util::settings_json(current);
    });
  });
  if (!*copy) return util::Error{copy->error()};
  const std::span<const uint8_t> image = copy->value().bytes();
  const archive::ZipEntry entries[] = {{"tracker.db", image},
                                       {"settings.json", std::string_view(settings)}};
  auto archive = archive::zip_build(entries, kBackupDeflateLevel);
  if (!archive) return util::Error{archive.error()};

  const auto header = crypto::envelope_file_header(salt);
  util::UnfilledBytes& plain = *archive;
  const Bytes envelope = crypto::blob_encrypt(key.get(), plain);
  crypto::wipe(plain.data(), plain.size());

  for (const std::span<const uint8_t> part :
       {std::span<const uint8_t>(header), std::span<const uint8_t>(envelope)}) {
    if (auto written =
            util::write_temporary(*temp, {reinterpret_cast<const char*>(part.data()), part.size()});
        !written) {
      return written;
    }
  }
  return util::commit_temporary(std::move(*temp), target);
}

}  // namespace app
