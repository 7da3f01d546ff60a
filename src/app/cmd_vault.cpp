// The privacy password: unlocking and locking the vault, setting, resetting
// and testing the password. The key derivation runs with no lock held.
#include "app/commands.h"
#include "crypto/crypto.h"
#include "db/query.h"
#include "shots/files.h"
#include "shots/vault.h"
#include "util/settings/settings.h"
#include "util/text.h"

namespace app {
namespace {

using nlohmann::json;

constexpr size_t kPasswordMin = 4;

bool long_enough(const std::string& password) {
  return util::scalar_count(password) >= kPasswordMin;
}

// Stores the vault's keys; the answer only once settings.json holds them, for
// a screenshot must never be sealed to a key whose private half is not on disk.
util::Result<util::Settings> vault_store(const std::string& vault_pub,
                                         const std::string& vault_secret) {
  return util::settings_update([&](util::Settings& s) {
    s.vault_pub = vault_pub;
    s.vault_secret = vault_secret;
  });
}

// Whether a stored screenshot file is sealed to the key: a file of ours that
// opens with it.
bool sealed_to(const crypto::Key& key, const std::string& path, const std::string& folder) {
  const auto bytes = shots::shot_file_read(path, folder);
  if (!bytes) return false;
  return crypto::shot_open(key, crypto::byte_view(*bytes)).has_value();
}

}  // namespace

Answer cmd_vault(Args& a) {
  const std::string action = a.text("action");
  const std::string password = a.opt_text("password").value_or("");
  if (!a.ok()) return rejected(a);
  if (action == "lock") {
    shots::vault_lock();
    return json(true);
  }
  if (action == "unlock") {
    const util::Settings s = util::settings_get();
    if (s.vault_secret.empty()) return json(false);
    const auto secret = crypto::secret_unwrap(password, s.vault_secret);
    if (!secret) return json(false);  // an unlocked vault stays as it was
    shots::vault_store(*secret);
    return json(true);
  }
  return json(shots::vault_status());
}

Answer cmd_set_password(Args& a) {
  const std::string old_password = a.opt_text("old").value_or("");
  const std::string new_password = a.text("new");
  if (!a.ok()) return rejected(a);
  if (!long_enough(new_password)) return util::Error{"pw.short"};

  const util::Settings s = util::settings_get();
  std::string vault_pub = s.vault_pub;
  std::string vault_secret;
  if (s.vault_secret.empty()) {
    auto keys = crypto::vault_new(new_password);
    vault_pub = std::move(keys.vault_pub);
    vault_secret = std::move(keys.vault_secret);
  } else {
    const auto secret = crypto::secret_unwrap(old_password, s.vault_secret);
    if (!secret) return util::Error{"pw.wrong"};
    // The key pair stays: screenshots sealed before open with the new password.
    vault_secret = crypto::secret_wrap(new_password, *secret);
  }
  auto stored = vault_store(vault_pub, vault_secret);
  if (!stored) return util::Error{stored.error()};
  return settings_view(stored.value());
}

Answer cmd_reset_password(Args& a) {
  const std::string new_password = a.text("new");
  if (!a.ok()) return rejected(a);
  if (!long_enough(new_password)) return util::Error{"pw.short"};

  // The new vault is stored first: from then on every new screenshot is
  // sealed to it. Only then goes what was sealed before, so that no file
  // sealed to the old key survives and none sealed to the new one is lost.
  crypto::Key secret;
  const auto keys = crypto::vault_new(new_password, &secret);
  auto stored = [&] {
    // A capture that sealed to the old key records its row before this, or not at all.
    const auto sealing = shots::seal_lock();
    return vault_store(keys.vault_pub, keys.vault_secret);
  }();
  if (!stored) return util::Error{stored.error()};
  shots::vault_lock();

  const std::string folder = stored.value().shots_folder;
  std::vector<int64_t> ids;
  for (const auto& row : db::query_json("SELECT id, path FROM screenshots WHERE encrypted = 1")) {
    if (!row["id"].is_number_integer()) continue;
    if (row["path"].is_string() && sealed_to(secret, row["path"].get<std::string>(), folder))
      continue;
    ids.push_back(row["id"].get<int64_t>());
  }
  // The vault is reset already; rows that could not go are said, not hidden.
  if (auto removed = shots::shot_remove(ids, folder); !removed) return util::Error{removed.error()};
  return json{{"settings", settings_view(stored.value())}, {"removed", ids.size()}};
}

Answer cmd_check_password(Args& a) {
  const std::string password = a.text("password");
  if (!a.ok()) return rejected(a);
  const util::Settings s = util::settings_get();
  if (s.vault_secret.empty()) return json(false);
  return json(crypto::secret_unwrap(password, s.vault_secret).has_value());
}

}  // namespace app
