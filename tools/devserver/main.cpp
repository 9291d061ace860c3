// qil-devserver: a local stand-in for the quillnest service (see README.md).

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <httplib.h>

#include "options.h"
#include "service.h"
#include "stop_signal.h"

namespace {

constexpr int kWorkerThreads = 32;       // scripted delays hold a worker each
constexpr time_t kKeepAliveSeconds = 2;  // an idle connection delays shutdown this long at most

int fail(const std::string& message) {
  std::fprintf(stderr, "qil-devserver: %s\n", message.c_str());
  return 1;
}

bool readable(const std::string& path) {
  return std::ifstream(path).good();
}

std::string urlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = devserver::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "qil-devserver: %s\n%s", error->c_str(), devserver::kUsage);
    return 2;
  }
  devserver::Options options = std::get<devserver::Options>(parsed);
  if (options.help) {
    std::fputs(devserver::kUsage, stderr);
    std::fputs(devserver::kOptionHelp, stderr);
    return 0;
  }
  if (options.releaseDir && !options.releaseFile)
    options.releaseFile = *options.releaseDir + "/release.json";
  for (const auto& file : {options.releaseFile, options.buildFile}) {
    if (file && !readable(*file)) return fail("cannot read " + *file);
  }

  // Signals are taken by one thread with sigwait, so they are blocked before any other thread
  // exists and every thread inherits the mask.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  const bool tls = options.tlsCert.has_value();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server =
        std::make_unique<httplib::SSLServer>(options.tlsCert->c_str(), options.tlsKey->c_str());
    if (!server->is_valid()) return fail("cannot use the TLS certificate and key");
  } else {
    server = std::make_unique<httplib::Server>();
  }
  server->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  server->set_keep_alive_timeout(kKeepAliveSeconds);

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    return fail("cannot listen on " + options.host + ":" + std::to_string(options.port));
  }
  const std::string base = std::string(tls ? "https" : "http") + "://" + urlHost(options.host) +
                           ":" + std::to_string(port);

  devserver::StopSignal stop;
  devserver::Service service(options, base, stop);
  service.install(*server);
  // Only method, raw path (never the query, which may carry a key or password) and status.
  server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::string path = req.target.substr(0, req.target.find('?'));
    std::fprintf(stderr, "qil-devserver: %s %s %d\n", req.method.c_str(), path.c_str(), res.status);
  });

  std::atomic<bool> listenEnded{false};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    stop.trigger();
    // A signal that comes before the listening loop runs would find nothing to stop.
    while (!listenEnded.load()) {
      server->stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::printf("%s\n", base.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "qil-devserver: serving %s%s\n", base.c_str(),
               options.testHooks ? " with test hooks" : "");

  bool ok = server->listen_after_bind();
  listenEnded = true;
  stop.trigger();
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes the stopper if no signal came
  stopper.join();
  return ok ? 0 : fail("the server stopped unexpectedly");
}
