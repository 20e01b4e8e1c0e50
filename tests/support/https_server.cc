// The loopback test server: certificates made with OpenSSL, one thread per connection, one
// request per connection ("Connection: close").
#include "support/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace vorpane::testing {

namespace {

// Checked before each read, so a head may pass it by less than one read buffer.
constexpr size_t kMaxRequestHead = 64 * 1024;
constexpr size_t kFilePiece = 64 * 1024;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test server: " + what);
}

// The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The context lets OpenSSL work out values such as "hash" and "keyid:always" from the certificates
// themselves, so the subject's public key must be set before this is called. X509_add_ext stores a
// copy, which is why the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("could not make a certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for the key, signed by the issuer (itself when issuer is null).
X509* make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  // The caller owns the result and frees it with X509_free.
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear, the serial fits in 16 bytes of DER; a set bit would need a leading
  // zero byte to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Valid from an hour ago, so a small difference between clocks does not make it "not yet valid",
  // until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert;
  // For a self-signed certificate the signer is cert, so its subject must already be filled in
  // here.
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the signer's subject key identifier, so the CA must have been given its own first.
    // "always" makes this fail if it has none.
    add_extension(cert, signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they connect to against these names, so a URL with any other host
    // fails verification.
    add_extension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    fail("could not sign a certificate");
  }
  return cert;
}

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text is copied before the
// BIO is freed.
std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

// Written without a cipher or passphrase, so the constructor of TestServer can read it back
// without a callback.
std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// One connection's reads and writes, over TLS or not.
class Channel {
 public:
  // Borrows both handles; serve_connection's finish frees and closes them. A null ssl means plain
  // TCP.
  Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  // Zero or less means the peer closed, an error occurred or the socket's time limit passed;
  // callers treat these alike.
  long read(char* buf, size_t n) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buf, static_cast<int>(n));
    return ::recv(fd_, buf, n, 0);
  }
  // Loops because one call may take just part of the data. After false, an unknown part of it may
  // have been sent, so the caller can only give the connection up.
  bool write(std::string_view data) {
    while (!data.empty()) {
      long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                               : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Ends the head with "Connection: close" and the blank line, so a script's headers should not
// carry that header themselves.
std::string head_text(int status, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out + "Connection: close\r\n\r\n";
}

bool has(const HeaderList& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return true;
  }
  return false;
}

}  // namespace

TestCertificates make_test_certificates() {
  // Numbers the CAs, so two sets made in one process have different subject names and a client
  // that looks up an issuer by name can tell them apart.
  static std::atomic<int> counter{0};
  const std::string ca_name = "vorpane test CA " + std::to_string(++counter);
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (ca_key == nullptr || key == nullptr) fail("could not make a P-256 key");
  // The CA comes first: the server certificate takes its issuer name and key identifier from it
  // and is signed with its key.
  X509* ca = make_certificate(ca_key, ca_name.c_str(), nullptr, nullptr);
  X509* cert = make_certificate(key, "localhost", ca, ca_key);
  TestCertificates out{pem_of(ca), pem_of(cert), pem_of(key)};
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return out;
}

const TestCertificates& test_certificates() {
  // A local static is initialised once, even when several threads ask at the same time, so servers
  // created without certificates of their own share one CA.
  static const TestCertificates certificates = make_test_certificates();
  return certificates;
}

// The value is copied out, so it stays valid after the recorded request is gone.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

TestServer::TestServer(Transport transport, const TestCertificates* certificates)
    : transport_(transport) {
  // SSL_write has no counterpart to MSG_NOSIGNAL, so writing to a client that has gone would
  // otherwise end the whole test process. The setting is process-wide and stays after the server
  // is destroyed.
  std::signal(SIGPIPE, SIG_IGN);
  if (transport_ == Transport::kHttps) {
    const TestCertificates& certs = certificates != nullptr ? *certificates : test_certificates();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(certs.cert_pem.data(), static_cast<int>(certs.cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(certs.key_pem.data(), static_cast<int>(certs.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    // The context takes its own references to the certificate and key, so the local ones are
    // released below whether or not this succeeded.
    const bool ok = ctx != nullptr && cert != nullptr && key != nullptr &&
                    SSL_CTX_use_certificate(ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) fail("could not set up TLS");
    ssl_ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, which lets the system pick a free one. getsockname then overwrites addr
  // with the port really bound.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    fail(std::string("could not listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket, the pipe and the TLS context. A
  // client connecting earlier waits in the listen queue.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Stops in a fixed order: raise the flag, wake the waiters, end the acceptor, unblock the
// connections, join them, and only then release what they used.
TestServer::~TestServer() {
  stopping_.store(true);
  {
    // The flag is set without the lock, so a thread may have just checked it and be about to wait.
    // Taking the mutex first means that thread is already waiting when the notification comes.
    const std::lock_guard lock(mutex_);
    stop_cv_.notify_all();
  }
  // The acceptor's poll has no time limit; this byte is what wakes it.
  [[maybe_unused]] const auto w = ::write(wake_[1], "x", 1);
  // Joined before the connections are collected, so no new one can be added afterwards.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    const std::lock_guard lock(mutex_);
    // Shutting down makes blocked reads and writes return. Closing is left to finish in each
    // connection's thread, which still uses the descriptor.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // Moved out so the joins run without the lock; finish needs the same mutex, and joining under
    // it would deadlock.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  // Null for a plain HTTP server, which SSL_CTX_free accepts.
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TestServer::url(std::string_view path, std::string_view host) const {
  return std::string(transport_ == Transport::kHttps ? "https://" : "http://") + std::string(host) +
         ":" + std::to_string(port_) + std::string(path);
}

// Replaces an earlier answer for the path. A connection that has already copied its script goes on
// with the old one.
void TestServer::answer(const std::string& path, ScriptedAnswer answer) {
  const std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

void TestServer::serve_folder(std::string folder, std::chrono::milliseconds pace) {
  const std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
  pace_ = pace;
}

// Returns a copy, since connection threads may append while the caller looks at it.
std::vector<RecordedRequest> TestServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> TestServer::requests_for(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    // Without a "?", find gives npos and the whole target is compared. "/a?x=1" counts for "/a",
    // but "/a/b" does not.
    if (std::string_view(r.target).substr(0, r.target.find('?')) == path) out.push_back(r);
  }
  return out;
}

void TestServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || stopping_.load()) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept, such as a client that gave up early, does not end the server.
    if (fd < 0) continue;
    const std::lock_guard lock(mutex_);
    // Recorded before the thread starts, because that thread erases the entry when it ends. The
    // thread object itself stays in connections_ until the destructor joins it.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

void TestServer::serve_connection(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Ten seconds for a single blocking read or write, so a silent client cannot hold its thread for
  // ever.
  const timeval io_limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &io_limit, sizeof io_limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &io_limit, sizeof io_limit);
  SSL* ssl = nullptr;
  // Says whether to send the TLS close notice. Cleared after failures, where SSL_shutdown must not
  // be called, and for deliberate drops, which a client should see as a cut connection.
  bool clean_close = true;
  // Has to run once on every way out of this function. It locks mutex_, so the caller must not
  // hold it.
  auto finish = [&] {
    if (ssl != nullptr) {
      if (clean_close) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    const std::lock_guard lock(mutex_);
    // Erased and closed under one lock, so the destructor cannot shut down a number that the
    // system has since given to another descriptor.
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  if (transport_ == Transport::kHttps) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      clean_close = false;
      return finish();
    }
  }
  Channel channel(fd, ssl);

  std::string head;
  char buf[4096];
  // Searches the whole head again after each read, as the blank line may be split between two
  // reads.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const long n = channel.read(buf, sizeof buf);
    if (n <= 0) {
      clean_close = false;
      return finish();
    }
    head.append(buf, static_cast<size_t>(n));
  }
  RecordedRequest request;
  size_t line_end = head.find("\r\n");
  {
    const std::string line = head.substr(0, line_end);
    const size_t a = line.find(' ');
    const size_t b = line.find(' ', a + 1);
    request.method = line.substr(0, a);
    // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // index 4: "/a?x=1".
    request.target = line.substr(a + 1, b - a - 1);
  }
  for (size_t at = line_end + 2; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    // An empty line, where end equals at, closes the headers. Bytes after it are ignored.
    if (end == std::string::npos || end == at) break;
    const std::string line = head.substr(at, end - at);
    const size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    request.headers.emplace_back(line.substr(0, colon), value);
    at = end + 2;
  }
  const std::string path = request.target.substr(0, request.target.find('?'));

  std::optional<ScriptedAnswer> script;
  std::string folder;
  std::chrono::milliseconds pace{0};
  {
    std::unique_lock lock(mutex_);
    // Recorded before any stall or answer, so a test can see a request whose answer is still being
    // held back.
    requests_.push_back(request);
    // The script and folder settings are copied, so the answer is sent without the lock and later
    // calls to answer or serve_folder do not affect it.
    if (auto it = answers_.find(path); it != answers_.end()) script = it->second;
    folder = folder_;
    pace = pace_;
    if (script && script->stall.count() > 0) {
      // The wait releases the mutex, so other connections go on meanwhile, and a stopping server
      // ends it early.
      stop_cv_.wait_for(lock, script->stall, [this] { return stopping_.load(); });
    }
  }

  // A script wins over a file of the same path. A path containing "/.." is not looked up in the
  // folder and gets 404.
  if (!script && !folder.empty() && path.find("/..") == std::string::npos) {
    const int file = ::open((folder + path).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Folders and other special files are not served; they fall through to the 404 below.
    if (file >= 0 && ::fstat(file, &st) == 0 && S_ISREG(st.st_mode)) {
      bool ok = channel.write(head_text(200, {{"Content-Length", std::to_string(st.st_size)},
                                              {"Content-Type", "application/octet-stream"}}));
      std::string piece(kFilePiece, '\0');
      for (off_t sent = 0; ok;) {
        const ssize_t n = ::read(file, piece.data(), piece.size());
        if (n <= 0) break;
        ok = channel.write(std::string_view(piece.data(), static_cast<size_t>(n)));
        sent += n;
        // No wait follows the last piece. A file of 150000 bytes goes out as 65536, 65536 and
        // 18928, with two waits.
        if (ok && pace.count() > 0 && sent < st.st_size) {
          std::unique_lock lock(mutex_);
          stop_cv_.wait_for(lock, pace, [this] { return stopping_.load(); });
        }
      }
      clean_close = ok;
      ::close(file);
      return finish();
    }
    if (file >= 0) ::close(file);
  }
  if (!script) {
    script = ScriptedAnswer(404);
  }
  HeaderList headers = script->headers;
  // A 204 has no body and must not announce a length. A length given by the script is kept, so a
  // test can announce a wrong one.
  if (script->content_length && script->status != 204 && !has(headers, "Content-Length")) {
    size_t total = 0;
    // Counts each piece once, also when the last one will be repeated.
    for (const auto& p : script->pieces) total += p.size();
    headers.emplace_back("Content-Length", std::to_string(total));
  }
  if (!channel.write(head_text(script->status, headers))) {
    clean_close = false;
    return finish();
  }
  // Waits, and answers whether the server goes on (not stopping).
  auto wait = [this](std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    stop_cv_.wait_for(lock, how_long, [this] { return stopping_.load(); });
    return !stopping_.load();
  };
  const size_t count = script->pieces.size();
  // When repeating, i runs past the end and min keeps choosing the last piece: two pieces go out
  // as 0, 1, 1, 1. The count > 0 test keeps an empty body from looping and count - 1 from
  // wrapping.
  for (size_t i = 0; i < count || (script->repeat_last && count > 0); ++i) {
    // Tested before piece i is sent: a value of 1 sends piece 0 and then drops, and 0 drops right
    // after the head.
    if (script->drop_after && i == *script->drop_after) {
      clean_close = false;
      return finish();
    }
    if (stopping_.load() || !channel.write(script->pieces[std::min(i, count - 1)])) {
      clean_close = false;
      return finish();
    }
    if (script->pace.count() > 0 && !wait(script->pace)) {
      clean_close = false;
      return finish();
    }
  }
  if (script->hold) {
    // Until the client closes its end or the server stops.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Any event ends the hold, including bytes from the client. The 50 ms limit is there so that
      // stopping_ gets checked.
      if (::poll(&p, 1, 50) != 0 || stopping_.load()) break;
    }
    clean_close = false;
  }
  // Covers a drop count equal to or above the number of pieces, which the loop never reaches: all
  // pieces are sent, but the close is still abrupt.
  if (script->drop_after) clean_close = false;
  finish();
}

}  // namespace vorpane::testing
