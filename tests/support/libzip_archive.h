// Archives made by libzip itself, in memory: the fixtures that show our
// reader takes what another writer makes. Header-only, since only the test
// programs that link libzip include it.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// A ZIP archive of the named entries (Deflate, or stored without compression).
inline std::vector<uint8_t> libzip_archive(const std::vector<std::pair<std::string, std::string>>& entries,
                                           bool stored = false) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* zip = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : entries) {
    const zip_int64_t index =
        zip_file_add(zip, name.c_str(), zip_source_buffer(zip, content.data(), content.size(), 0), 0);
    if (stored) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  zip_close(zip);
  zip_stat_t st;
  zip_source_stat(out, &st);
  zip_source_open(out);
  std::vector<uint8_t> bytes(st.size);
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace testing_support
