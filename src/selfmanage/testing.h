#pragma once

// Fakes shared by the self-management unit tests.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <stdlib.h>

#include "desktop/desktop.h"
#include "service/transport.h"

namespace qil::testing_support {

// Desktop hooks that do nothing: these commands never need them.
class NoDesktop : public Desktop {
 public:
  bool stdinIsPipe() override { return false; }
  bool copyToClipboard(std::string_view) override { return false; }
  void openBrowser(std::string_view) override {}
};

struct SentRequest {
  std::string method;
  std::string url;
  HeaderList headers;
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
    sent_.push_back(
        {request.method, request.url, request.headers, request.timeout, request.maxBody});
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

inline Result<HttpResponse> ok(std::string body) {
  HttpResponse r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

// A fresh folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qil-self-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

}  // namespace qil::testing_support
