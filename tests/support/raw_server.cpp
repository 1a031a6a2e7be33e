#include "raw_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarnovek::testing {

namespace {

void send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

// Reads until the blank line that ends the request head (or the peer goes away).
void read_head(int fd) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return;
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<std::size_t>(got));
  }
}

void reset_mid_body(int client, const std::string& body) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  send_all(client, head.data(), head.size());
  send_all(client, body.data(), body.size() / 2);
  // Give the client time to read what was sent: an RST discards data still unread in its
  // receive buffer, and the fault to show is a reset after part of the body arrived.
  ::usleep(300'000);
  linger abort_close{1, 0};
  ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
  ::close(client);
}

[[noreturn]] void serve(int listener, int accepted, RawServer::Behaviour behaviour,
                        const std::string& body) {
  std::vector<int> held;  // silent connections stay open until the server ends
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    char one = 1;
    if (::write(accepted, &one, 1) != 1) std::_Exit(1);
    read_head(client);
    if (behaviour == RawServer::Behaviour::kSilent) {
      held.push_back(client);
    } else {
      reset_mid_body(client, body);
    }
  }
}

}  // namespace

RawServer::RawServer(Behaviour behaviour, std::string body) {
  int port = 0;
  int listener = bind_loopback(port, 8);
  int pipe_ends[2];
  if (listener < 0 || ::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    if (listener >= 0) ::close(listener);
    return;
  }
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    serve(listener, pipe_ends[1], behaviour, body);
  }
  process_.adopt(child, port);
  ::close(listener);
  ::close(pipe_ends[1]);
  accepted_pipe_ = pipe_ends[0];
  ::fcntl(accepted_pipe_, F_SETFL, O_NONBLOCK);
}

RawServer::~RawServer() {
  process_.stop();
  if (accepted_pipe_ >= 0) ::close(accepted_pipe_);
}

int RawServer::connections() {
  char bytes[64];
  for (ssize_t n; (n = ::read(accepted_pipe_, bytes, sizeof bytes)) > 0;) {
    accepted_ += static_cast<int>(n);
  }
  return accepted_;
}

}  // namespace tarnovek::testing
