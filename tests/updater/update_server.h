// Test helpers of the updater: a certificate authority made for the test run,
// a local HTTPS file server, and manifests signed with the test key.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace update_test {

// Runs a program with its arguments and waits; its exit status (-1 when it could not start).
int run(const std::vector<std::string>& args);

// Certificates of the test run, made once: a trusted authority with a server
// certificate for 127.0.0.1, and another authority that nothing trusts.
// ZQX_UPDATE_CA_FILE names the trusted one, so the shared client trusts it.
struct Pki {
  std::filesystem::path ca;        // trusted authority (PEM)
  std::filesystem::path other_ca;  // an authority that signed nothing served here
  std::filesystem::path cert;      // server certificate for IP 127.0.0.1
  std::filesystem::path key;
};
const Pki& pki();

// The file server over a folder of its own. Requests are logged in order.
class Server {
 public:
  explicit Server(bool plain = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string url(const std::string& path) const;  // path starts with "/"
  void put(const std::string& name, const std::string& bytes);
  // Where a served file lives, for files too large to pass around.
  std::filesystem::path file(const std::string& name) const;
  std::vector<std::string> requests() const;
  int port() const { return port_; }

 private:
  testing_support::TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool plain_;
};

// The secret of RFC 8032's first test vector: test builds check manifests with its public half.
std::string sign(const std::string& message);
// The manifest message as the maker signs it.
std::string manifest_message(const std::string& version, const std::string& sha256);
std::string sha256_hex(const std::string& bytes);

// A manifest for the installer bytes at url, signed over version and digest.
nlohmann::json manifest(const std::string& version, const std::string& url, const std::string& installer);

// An installer that writes its arguments to the marker file.
std::string marker_installer(const std::filesystem::path& marker);

}  // namespace update_test
