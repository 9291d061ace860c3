#pragma once

// In-process loopback servers for the transport and client tests. Unix builds only: there is
// no cpp-httplib for the Windows target.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qil::testkit {

// What a handler saw of one request.
struct Seen {
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;  // as received, httplib's own left out
  std::string body;

  std::set<std::string> headerNames() const {
    std::set<std::string> names;
    for (const auto& h : headers)
      names.insert(h.first);
    return names;
  }
  std::string header(const std::string& name) const {
    for (const auto& h : headers) {
      if (h.first == name) return h.second;
    }
    return {};
  }
};

// A server on 127.0.0.1 and a free port, running on its own thread until destruction. Handlers
// are added between construction and start(). Handlers that stall wait on the gate, which the
// destructor opens so the server can stop.
class LocalServer {
 public:
  explicit LocalServer(
      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
      std::string scheme = "http")
      : server_(std::move(server)), scheme_(std::move(scheme)) {}
  ~LocalServer() {
    openGate();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& http() { return *server_; }

  void start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;  // requests then fail to connect, which the test reports
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string url(std::string_view pathAndQuery = "") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
  }

  // Records a request; call from a handler.
  void record(const httplib::Request& req) {
    Seen s;
    s.method = req.method;
    s.target = req.target;
    for (const auto& [name, value] : req.headers) {
      // httplib adds the peer's and its own address as headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      s.headers.emplace_back(name, value);
    }
    s.body = req.body;
    std::lock_guard<std::mutex> g(m_);
    seen_.push_back(std::move(s));
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> g(m_);
    return seen_;
  }

  // Blocks a handler until the server goes away (at most a minute, so a broken test still ends).
  void waitAtGate() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait_for(g, std::chrono::minutes(1), [this] { return gateOpen_; });
  }

 private:
  void openGate() {
    {
      std::lock_guard<std::mutex> g(m_);
      gateOpen_ = true;
    }
    cv_.notify_all();
  }

  std::unique_ptr<httplib::Server> server_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool gateOpen_ = false;
  std::vector<Seen> seen_;
};

}  // namespace qil::testkit
