// The unlocked vault: the privacy vault's private key while the user has it
// open, for 600 seconds after its last use. Never written anywhere.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "crypto/crypto.h"

namespace shots {

inline constexpr int64_t kVaultSeconds = 600;

// Empties the vault (the key is wiped).
void vault_lock();

// Whether an entry is held and now lies before its deadline, no more than 600 s
// before it (a later deadline comes from a clock that has since been set back,
// and counts as expired).
bool vault_status();

// A copy of the key while unlocked, sliding the deadline to now + 600;
// nothing when locked or expired (an expired key is wiped).
std::optional<crypto::Key> vault_key();

// Puts a key that a password has just opened in place, until now + 600
// (the previous entry is wiped).
void vault_store(const crypto::Key& secret);

// Orders the recording of sealed screenshots against a change of the vault's
// key pair. A capture holds it while it checks that the key it sealed to is
// still the vault's and inserts its row; a password reset holds it while it
// stores the new key pair. So every sealed row either exists before the new
// key does (and the reset's removal finds it) or is never recorded. Taken
// before the settings or database locks, never while holding them.
[[nodiscard]] std::unique_lock<std::mutex> seal_lock();

}  // namespace shots
