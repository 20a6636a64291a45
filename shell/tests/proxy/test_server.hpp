/*
 * Starts loopback servers for tests on ports the kernel picks. TestServer has one acceptor thread
 * that hands each connection to a worker thread of its own. The worker splits the stream into
 * requests at the blank line and by Content-Length, records each request under the mutex and
 * answers with whatever the handler scripts for it. The destructor first sets stop_ and joins the
 * acceptor, then shuts down the open connections so blocked workers wake, and only then joins the
 * workers. SelfSignedTlsServer serves one connection at a time on one thread and counts the
 * handshakes that complete.
 */
#pragma once
// Loopback HTTP and TLS servers for the proxy tests: plain sockets on threads of their own,
// recording each raw request and answering with scripted bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zl::test {

// Body holds exactly the Content-Length bytes that followed the head, or nothing when that header
// is absent.
struct RawRequest {
  std::string head;  // request line and header lines, up to and including the empty line
  std::string body;

  // With no CRLF in head, the whole head is returned.
  std::string request_line() const { return head.substr(0, head.find("\r\n")); }
  // Header lines as sent (without CRLF), in order.
  std::vector<std::string> header_lines() const {
    std::vector<std::string> out;
    // Skips the request line and stops at the first empty line, so the closing blank line is never
    // returned; "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives {"Host: a"}.
    std::size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      auto end = head.find("\r\n", pos);
      if (end == pos || end == std::string::npos) break;
      out.push_back(head.substr(pos, end - pos));
      pos = end + 2;
    }
    return out;
  }
  // Exact comparison: case and spacing must match the sent line.
  bool has_line(const std::string& line) const {
    for (const auto& l : header_lines())
      if (l == line) return true;
    return false;
  }
  // Whether any header of this name (any case) was sent.
  bool has_header(std::string name) const {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto l : header_lines()) {
      // A line without a colon gives npos, so the whole line is compared as the name.
      auto colon = l.find(':');
      std::string n = l.substr(0, colon);
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n == name) return true;
    }
    return false;
  }
};

struct ScriptedResponse {
  std::string bytes;
  bool close = false;  // close the connection after sending
  // A peer that stalls: with `trickle` set, the bytes after the head go out one at a time
  // with this pause; with `hold`, the connection then stays open, silent, until the server ends.
  std::chrono::milliseconds trickle{0};
  bool hold = false;
};

// Port 0 asks the kernel for a free port, and getsockname reads the chosen one back into `port`.
inline int listen_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 128);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Loops because send may take only part of the buffer; MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE in the test process.
inline bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

class TestServer {
 public:
  using Handler = std::function<ScriptedResponse(const RawRequest&, std::size_t index)>;

  // The listener is bound before the acceptor starts, so port() and url() are usable as soon as
  // construction ends.
  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = listen_loopback(port_);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() {
    stop_ = true;
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      // shutdown makes a worker's blocked recv return 0, so the joins below can finish; held
      // workers leave through stop_.
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }
  // Returns a copy, so the caller can read it while workers keep appending.
  std::vector<RawRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop re-check stop_, so the destructor waits about that long at
      // most.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      conns_.push_back(fd);
      // The fd goes into conns_ under the same lock that the destructor takes, so every accepted
      // connection is either shut down there or finished by its worker.
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // buf carries the bytes after one request into the next, so pipelined requests on one connection
  // are served in order.
  void serve(int fd) {
    std::string buf;
    char chunk[65536];
    for (;;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      RawRequest req;
      req.head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      std::size_t length = 0;
      for (const auto& line : req.header_lines()) {
        std::string lower = line;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The prefix is matched in lower case, but the value comes from the original line after
        // its 15 characters; stoul skips the leading space.
        if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
      }
      while (buf.size() < length) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      // Bytes past `length` stay in buf as the start of the next request.
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        // The index counts requests across all connections from 0, in the order they were
        // recorded.
        index = requests_.size();
        requests_.push_back(req);
      }
      // Called after the lock is released, so a handler may call requests() without deadlocking.
      ScriptedResponse r = handler_(req, index);
      // The connection ends on a failed send or when `close` is set; otherwise the loop waits for
      // the next request.
      if (!send_scripted(fd, r) || r.close) return finish(fd);
      if (r.hold) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return finish(fd);
      }
    }
  }

  bool send_scripted(int fd, const ScriptedResponse& r) {
    if (r.trickle.count() == 0) return send_all(fd, r.bytes);
    const std::size_t end = r.bytes.find("\r\n\r\n");
    // Without a blank line, all the bytes count as head and go out at once, so nothing trickles.
    const std::size_t head = end == std::string::npos ? r.bytes.size() : end + 4;
    if (!send_all(fd, r.bytes.substr(0, head))) return false;
    // Checking stop_ keeps a slow trickle from delaying shutdown; the remaining bytes are then
    // dropped.
    for (std::size_t i = head; i < r.bytes.size() && !stop_; ++i) {
      std::this_thread::sleep_for(r.trickle);
      if (!send_all(fd, r.bytes.substr(i, 1))) return false;
    }
    return true;
  }

  // The fd leaves conns_ before close, so the destructor never shuts down a number the system may
  // already have reused.
  void finish(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    std::erase(conns_, fd);
    ::close(fd);
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<RawRequest> requests_;
};

// A TLS server with a freshly made self-signed certificate; it completes no exchange
// with a verifying client.
class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    // The context holds its own references, so the local certificate and key can be freed.
    X509_free(cert);
    EVP_PKEY_free(key);
    listen_fd_ = listen_loopback(port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        // Only a completed handshake returns 1; a client that rejects the certificate aborts it
        // and is not counted.
        if (SSL_accept(ssl) == 1) {
          handshakes_ok_++;
          // 38 is the byte length of this literal (17 + 19 + 2).
          SSL_write(ssl, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 38);
        }
        SSL_free(ssl);
        ::close(fd);
      }
    });
  }
  ~SelfSignedTlsServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int handshakes_ok() const { return handshakes_ok_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_ok_{0};
  std::thread thread_;
};

}  // namespace zl::test
