/*
 * Gives the updater tests a local file server, certificates and signed manifests. Server starts a
 * Python HTTPS script as a child process, reads the port it prints on its first output line, and
 * reads its request log on demand. pki() builds two authorities and a server certificate with the
 * openssl command once per run, then names the trusted one in ZQX_UPDATE_CA_FILE. manifest()
 * hashes installer bytes with sha256_hex, builds the text with manifest_message and signs it with
 * sign() under a fixed Ed25519 key.
 */
#include "update_server.h"

#include <openssl/evp.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "crypto/crypto.h"
#include "updater/verify.h"

// Passing environ means child processes inherit this process's environment as it stands at each
// spawn.
extern char** environ;

namespace update_test {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// RFC 8032, section 7.1, TEST 1.
constexpr unsigned char kTestSecret[32] = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                           0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                           0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

// Starts a program found on PATH. stdout goes to stdout_fd when it is not negative, and stderr
// always goes to /dev/null. Returns the child's pid, or -1 when it could not start.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd) {
  std::vector<char*> argv;
  // posix_spawnp takes non-const char pointers but does not change the strings. The args vector
  // must outlive the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp reports failure by its return value, not errno, so any non-zero result means no
  // child.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The TempDir is static so the certificate files outlive every Server that uses them. The && chain
// stops at the first failing openssl call, and any failure throws.
Pki make_pki() {
  static testing_support::TempDir dir;  // lives as long as the test program
  const fs::path d = dir.path();
  Pki p{d / "ca.pem", d / "other-ca.pem", d / "server.pem", d / "server.key"};
  testing_support::write_text(d / "ext.cnf",
                              "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  // Makes a self-signed P-256 authority with an unencrypted key (-nodes), valid three days and
  // marked as able to sign certificates.
  auto ca = [&](const fs::path& pem, const fs::path& key, const std::string& name) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                key.string(), "-out", pem.string(), "-days", "3", "-subj", "/CN=" + name, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  };
  const bool ok =
      ca(p.ca, d / "ca.key", "Hourloom Test CA") == 0 && ca(p.other_ca, d / "other-ca.key", "Untrusted CA") == 0 &&
      run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
           p.key.string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"}) == 0 &&
      run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", p.ca.string(), "-CAkey",
           (d / "ca.key").string(), "-CAcreateserial", "-out", p.cert.string(), "-days", "3", "-extfile",
           (d / "ext.cnf").string()}) == 0;
  if (!ok) throw std::runtime_error("could not make the test certificates with openssl");
  setenv("ZQX_UPDATE_CA_FILE", p.ca.c_str(), 1);
  return p;
}

}  // namespace

// waitpid is repeated until it succeeds. A child killed by a signal gives -1, like one that never
// started.
int run(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args, -1);
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A function-local static is built once, on the first call, and every later call gets the same
// paths.
const Pki& pki() {
  static const Pki p = make_pki();
  return p;
}

// The child's stdout is the pipe's write end. The parent closes its own copy, so the byte-by-byte
// read ends at the newline or at end of file if the script exits early. A port that does not parse
// to a positive number throws with the text that was read.
Server::Server(bool plain) : plain_(plain) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args = {"python3", HL_UPDATER_TEST_DIR "/https_server.py", "--dir", dir_.path() / "files",
                                   "--log", dir_.path() / "requests.log"};
  if (plain) {
    args.push_back("--plain");
  } else {
    // Calling pki() here makes the certificates exist even if no test asked for them first.
    args.insert(args.end(), {"--cert", pki().cert.string(), "--key", pki().key.string()});
  }
  // The served folder is made before the spawn, since the script is given it by --dir.
  fs::create_directories(dir_.path() / "files");
  pid_ = spawn(args, fds[1]);
  close(fds[1]);
  std::string line;
  char c = 0;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  port_ = std::atoi(line.c_str());
  if (pid_ < 0 || port_ <= 0) throw std::runtime_error("the test server did not start: " + line);
}

// SIGTERM, then waitpid, reaps the child so no server process is left behind.
Server::~Server() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string Server::url(const std::string& path) const {
  return std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// A file put as name is fetched at url("/" + name), as the tests do with latest.json.
void Server::put(const std::string& name, const std::string& bytes) {
  testing_support::write_text(dir_.path() / "files" / name, bytes);
}

fs::path Server::file(const std::string& name) const { return dir_.path() / "files" / name; }

std::vector<std::string> Server::requests() const {
  std::vector<std::string> lines;
  std::istringstream in(testing_support::read_text(dir_.path() / "requests.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Ed25519 signs the message in one pass, so no digest is passed to EVP_DigestSignInit. The 64-byte
// signature is returned as Base64. The unique_ptrs free the key and context on every path,
// including the throw.
std::string sign(const std::string& message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kTestSecret, sizeof kTestSecret), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::array<unsigned char, 64> sig{};
  size_t length = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    throw std::runtime_error("signing failed");
  }
  return crypto::base64_encode(std::span<const uint8_t>(sig.data(), length));
}

// For version "1.1.0", the text is HL_UPDATE_LABEL followed by "1.1.0|" and the 64 hex digits.
std::string manifest_message(const std::string& version, const std::string& sha256) {
  return std::string(HL_UPDATE_LABEL) + version + "|" + sha256;
}

// The test's own digits, not the program's: a fault in the program's hex
// encoding must not be signed into every test manifest.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  // A length other than 32 throws, so the loop below always emits 64 characters.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("sha256");
  }
  std::string out;
  for (const unsigned char b : digest) {
    char two[3];
    // "%02x" gives two lower-case digits per byte, high nibble first: byte 0x0a becomes "0a".
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// The signature covers only version and digest. url and notes can change without changing "sig".
json manifest(const std::string& version, const std::string& url, const std::string& installer) {
  const std::string digest = sha256_hex(installer);
  return {{"version", version},
          {"url", url},
          {"sha256", digest},
          {"sig", sign(manifest_message(version, digest))},
          {"notes", "Faster reports."}};
}

// The script quotes the marker path in single quotes and overwrites the marker on each run. Run
// with /S, it writes "/S\n".
std::string marker_installer(const fs::path& marker) {
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + "'\n";
}

}  // namespace update_test
