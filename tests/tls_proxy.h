#pragma once

// A proxy spoken to over TLS (an "https://" proxy) on a free loopback port: it takes CONNECT
// requests, keeps their request heads, and relays the tunnel to the named host. One connection
// at a time, which is all one qil run makes.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

namespace qiltest {

class TlsProxy {
 public:
  // Serves the certificate and key (PEM files).
  TlsProxy(const std::string& certFile, const std::string& keyFile);
  ~TlsProxy();
  TlsProxy(const TlsProxy&) = delete;
  TlsProxy& operator=(const TlsProxy&) = delete;

  std::string url() const;  // "https://127.0.0.1:PORT"
  // The request heads received so far (request line and headers, as sent).
  std::vector<std::string> heads() const;

 private:
  void serve();
  void handle(int fd);
  int tunnel(SSL* ssl);  // reads the CONNECT request; the target's socket, or -1
  void relay(SSL* ssl, int fd, int target);

  SSL_CTX* ctx_ = nullptr;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

}  // namespace qiltest
