/*
 * Runs an HTTP CONNECT proxy for tests that clients reach over TLS on a kernel-chosen loopback
 * port. The constructor loads the certificate and key, binds the port and starts one background
 * thread running serve. serve accepts connections one at a time and passes each to handle, which
 * completes the TLS handshake. tunnel then reads and records the request head and opens the target
 * connection, and relay copies bytes both ways until one side closes. The test thread reads the
 * recorded heads under mu_, and the destructor stops the loops through stop_, which they check
 * after each 100 ms poll.
 */
#include "tls_proxy.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qiltest {
namespace {

// A TCP connection to "host:port", or -1.
int connectTo(const std::string& hostPort) {
  // The split is at the last colon, so "a:b:443" gives host "a:b" and port "443"; input with no
  // colon fails before any lookup.
  const auto colon = hostPort.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = hostPort.substr(0, colon), port = hostPort.substr(colon + 1);
  addrinfo hints{};
  // ai_family stays zero (AF_UNSPEC), so both IPv4 and IPv6 results are tried in the order the
  // resolver returns them.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Stops at the first address that connects; each socket that fails to connect is closed, so only
  // the returned descriptor stays open.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  return fd;
}

// Loops over partial writes; returns false on an error or a zero-byte write, with the remaining
// bytes unsent.
bool writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

TlsProxy::TlsProxy(const std::string& certFile, const std::string& keyFile) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the proxy cannot load its certificate");
  }
  // addr is zero-initialised, so the port is 0 and the kernel picks a free one; getsockname reads
  // the chosen port back into addr.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 8) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error(std::string("the proxy cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last, so serve sees fully set-up members, and a throw above leaves no thread
  // that would need joining.
  thread_ = std::thread([this] { serve(); });
}

TlsProxy::~TlsProxy() {
  stop_ = true;
  // join waits for serve to notice stop_, which takes at most one 100 ms poll when the proxy is
  // idle.
  thread_.join();
  close(listenFd_);
  SSL_CTX_free(ctx_);
}

std::string TlsProxy::url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TlsProxy::heads() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so the caller can use it while the proxy thread keeps appending.
  return heads_;
}

void TlsProxy::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Timeouts and poll errors just loop again, so stop_ is rechecked at least every 100 ms.
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // handle runs on this thread, so a second client waits in the listen backlog of 8 until the
    // current tunnel ends.
    handle(fd);
    close(fd);
  }
}

void TlsProxy::handle(int fd) {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  // A failed handshake skips the tunnel, but the TLS object is still shut down and freed.
  if (SSL_accept(ssl) == 1) {
    const int target = tunnel(ssl);
    if (target >= 0) {
      relay(ssl, fd, target);
      close(target);
    }
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
}

int TlsProxy::tunnel(SSL* ssl) {
  std::string head;
  char buf[4096];
  // Reads until the blank line that ends the head.
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return -1;
    head.append(buf, static_cast<std::size_t>(n));
  }
  // The +4 keeps the terminating blank line in the recorded head. Any bytes that arrived after it
  // in the same read are dropped here.
  head.resize(head.find("\r\n\r\n") + 4);
  {
    std::lock_guard lock(mu_);
    heads_.push_back(head);
  }
  auto answer = [&](const std::string& text) {
    SSL_write(ssl, text.data(), static_cast<int>(text.size()));
  };
  // rfind at position 0 is a prefix test.
  if (head.rfind("CONNECT ", 0) != 0) {
    answer("HTTP/1.1 405 Only CONNECT\r\nContent-Length: 0\r\n\r\n");
    return -1;
  }
  // Takes the authority between "CONNECT " (8 characters) and the next space, e.g. "CONNECT h:443
  // HTTP/1.1" gives "h:443".
  const int target = connectTo(head.substr(8, head.find(' ', 8) - 8));
  // The 200 reply has no Content-Length because after it the connection carries the tunnel.
  answer(target < 0 ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                    : "HTTP/1.1 200 Connection established\r\n\r\n");
  return target;
}

// Until either side closes; bytes TLS has already decrypted are passed on before waiting.
void TlsProxy::relay(SSL* ssl, int fd, int target) {
  char buf[16384];
  while (!stop_) {
    pollfd p[2] = {{fd, POLLIN, 0}, {target, POLLIN, 0}};
    // When TLS already holds decrypted bytes, poll is skipped, and the revents of both entries
    // stay zero, so this pass only reads from the client.
    if (SSL_pending(ssl) == 0 && poll(p, 2, 100) <= 0) continue;
    if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0 || !writeAll(target, buf, static_cast<std::size_t>(n))) return;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = read(target, buf, sizeof buf);
      // A zero read means the target closed; returning makes handle close the target and shut down
      // the TLS side.
      if (n <= 0 || SSL_write(ssl, buf, static_cast<int>(n)) <= 0) return;
    }
  }
}

}  // namespace qiltest
