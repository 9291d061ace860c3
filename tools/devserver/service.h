#pragma once

// The stand-in's protocol: every request passes through one dispatcher, which records it for
// the test hooks, gives a scripted answer when one matches, and otherwise answers as the
// service would.

#include <string>

#include <httplib.h>

#include "hooks.h"
#include "incoming.h"
#include "options.h"
#include "stop_signal.h"
#include "store.h"

namespace devserver {

class Service {
 public:
  // baseUrl: the address printed at start-up, used in links and in the release record.
  Service(Options options, std::string baseUrl, StopSignal& stop);

  // Routes every method and path of `server` to this service.
  void install(httplib::Server& server);

  // Answers one request.
  void dispatch(const Incoming& in, httplib::Response& res);

 private:
  bool accepted(const std::string& key) const;

  void testHook(const Incoming& in, httplib::Response& res);
  void scripted(const ScriptedAnswer& answer, httplib::Response& res);

  void upload(const Incoming& in, httplib::Response& res);
  void raw(const std::string& id, const Incoming& in, httplib::Response& res);
  void list(const Incoming& in, httplib::Response& res);
  void remove(const Incoming& in, httplib::Response& res);
  void release(httplib::Response& res);
  void build(httplib::Response& res);
  void releaseFile(const std::string& name, httplib::Response& res);
  void page(const std::string& id, httplib::Response& res);
  void index(httplib::Response& res);

  Options options_;
  std::string baseUrl_;
  StopSignal& stop_;
  Store store_;
  TestHooks hooks_;
};

}  // namespace devserver
