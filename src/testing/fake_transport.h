#pragma once

// Stand-ins for the service and the desktop in unit tests of the layers above the transport.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/desktop.h"
#include "service/transport.h"

namespace qil::testkit {

// Desktop hooks that do nothing: commands under test that never need them.
class NoDesktop : public Desktop {
 public:
  bool stdinIsPipe() override { return false; }
  bool copyToClipboard(std::string_view) override { return false; }
  void openBrowser(std::string_view) override {}
};

inline HttpResponse response(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline Result<HttpResponse> ok(std::string body) {
  return response(200, std::move(body));
}

// What a request carried, its body copied.
struct SentRequest {
  std::string method;
  std::string url;
  HeaderList headers;
  std::string body;
  std::chrono::milliseconds timeout{0};
  std::size_t maxBody = 0;
};

// Answers every request through `answer`, records what was sent, and can hold requests until
// released. Safe to use from two threads.
class FakeTransport : public Transport {
 public:
  std::function<Result<HttpResponse>(const HttpRequest&)> answer = [](const HttpRequest&) {
    return Result<HttpResponse>(Error{"no answer scripted"});
  };

  Result<HttpResponse> send(const HttpRequest& request) override {
    std::unique_lock<std::mutex> g(m_);
    sent_.push_back({request.method, request.url, request.headers, std::string(request.body),
                     request.timeout, request.maxBody});
    cv_.wait(g, [this] { return !held_; });
    g.unlock();
    return answer(request);
  }

  std::vector<SentRequest> sent() const {
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard<std::mutex> g(m_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  std::vector<SentRequest> sent_;
};

}  // namespace qil::testkit
