// Two network namespaces joined by a veth pair, made for one test and removed with everything
// running in them when the object goes: "receiver" (10.231.0.1) and "sender" (10.231.0.2), each
// with its own system bus and Avahi daemon limited to its end of the pair, so that what one
// advertises and serves is seen from the other only across the link. Needs root. One thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace lumavex::test {

class NetworkNamespaces {
 public:
  enum Side { receiver = 0, sender = 1 };
  static constexpr const char* kAddress[2] = {"10.231.0.1", "10.231.0.2"};

  NetworkNamespaces();
  ~NetworkNamespaces();
  NetworkNamespaces(const NetworkNamespaces&) = delete;
  NetworkNamespaces& operator=(const NetworkNamespaces&) = delete;

  // Empty once both sides are up with their daemons; else what failed.
  const std::string& error() const { return error_; }

  // `argv` run inside a side's namespace with that side's system bus.
  std::vector<std::string> in(Side side, const std::vector<std::string>& argv, const std::vector<std::string>& environment = {}) const;

 private:
  bool run(const std::string& command);
  bool startDaemons(Side side);

  std::string names_[2];
  std::string folder_;
  std::vector<std::unique_ptr<ChildProcess>> daemons_;
  std::string error_;
};

}  // namespace lumavex::test
