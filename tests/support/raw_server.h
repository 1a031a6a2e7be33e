// A bare TCP server on 127.0.0.1 for faults that an HTTP server library does not make on
// purpose: a connection reset (RST) in the middle of the body, a peer that never answers.
// It serves one behaviour on every connection, in a child process (so that its descriptors
// never mix with those of the code under test), until destroyed.
#pragma once

#include <string>

#include "server_process.h"

namespace tarnovek::testing {

class RawServer {
 public:
  enum class Behaviour {
    // Head with the Content-Length of `body`, half of it, then an abortive close (RST).
    kResetMidBody,
    // Reads the request and then says nothing until the server is destroyed.
    kSilent,
  };

  RawServer(Behaviour behaviour, std::string body);
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  ~RawServer();

  std::string url(const std::string& path) const { return process_.url(path); }
  // Connections accepted so far.
  int connections();

 private:
  ServerProcess process_;
  int accepted_pipe_ = -1;  // one byte per accepted connection, from the child
  int accepted_ = 0;
};

}  // namespace tarnovek::testing
