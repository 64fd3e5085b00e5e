/*
 * Runs a loopback TCP relay for tests. The constructor binds a listener on a port the kernel picks
 * and starts one acceptor thread. That thread hands each accepted client to a relay thread of its
 * own, or parks it in held_ while holding_ is set. mutex_ guards holding_, held_, held_count_ and
 * relays_, and changed_ wakes wait_until_held whenever a held connection arrives. One byte written
 * to the wake pipe ends every poll at once, so the destructor can join the acceptor first and then
 * every relay thread.
 */
#include "support/server_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

namespace testing_support {
namespace {

// Port 0 asks the kernel to choose a free port at bind; both fields go in network byte order.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("server relay: " + what + " failed, errno " + std::to_string(errno));
}

// The whole buffer, or false once the peer has gone. MSG_NOSIGNAL: a peer gone is an answer
// here, not a SIGPIPE that would end the test binary.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    // EINTR means a signal came before any byte went, so the same send is tried again.
    if (sent < 0 && errno == EINTR) continue;
    // A zero count, or a negative one with another errno, means the peer takes no more, so the
    // copy stops.
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

}  // namespace

ServerRelay::ServerRelay(std::uint16_t server_port) : server_port_(server_port) {
  // The pipe comes first, so the acceptor and every relay thread can poll its read end from the
  // start.
  if (::pipe(wake_) != 0) fail("pipe");
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  sockaddr_in address = loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener_, 16) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("getsockname");
  // Bound to port 0, the listener's real port is read back and kept for port().
  port_ = ntohs(address.sin_port);
  // The thread starts last, once listener_ and port_ are set, since accept_loop reads them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ServerRelay::~ServerRelay() {
  const char end = 'x';
  // The byte is never read, so the read end stays readable for every poll, the acceptor's and each
  // relay's alike.
  if (::write(wake_[1], &end, 1) != 1) std::terminate();  // the threads would never end
  // The acceptor is joined before relays_ is taken, so no relay thread can be added after the
  // swap.
  acceptor_.join();
  std::vector<std::thread> relays;
  {
    std::lock_guard lock(mutex_);
    relays.swap(relays_);
    // Held clients never got a relay thread, so they are closed here rather than by relay().
    for (int fd : held_) ::close(fd);
    held_.clear();
  }
  for (std::thread& relay : relays) relay.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void ServerRelay::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
  held_count_ = 0;
}

bool ServerRelay::wait_until_held(std::size_t count) {
  std::unique_lock lock(mutex_);
  // held_count_ counts arrivals since hold() and is not lowered when let_through() empties held_.
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_count_ >= count; });
}

void ServerRelay::let_through() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  // Runs under mutex_ like the acceptor, so a new connection either lands in held_ before this
  // loop or goes straight to a relay once holding_ is false.
  for (int client : held_) start_relay(client);
  held_.clear();
}

void ServerRelay::start_relay(int client) {
  // Callers hold mutex_, which guards relays_; from here the thread owns `client` and closes it.
  relays_.emplace_back([this, client] { relay(client); });
}

void ServerRelay::accept_loop() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Once the wake byte is seen, connections still queued in the listener are never accepted.
    if (waits[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    if (holding_) {
      held_.push_back(client);
      ++held_count_;
      changed_.notify_all();
    } else {
      start_relay(client);
    }
  }
}

void ServerRelay::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(server_port_);
  if (server >= 0 &&
      ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    char buffer[16384];
    for (bool open = true; open;) {
      pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(waits, 3, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // The wake byte ends this relay even with data still in flight.
      if (waits[2].revents) break;
      // What one side sent before it closed still goes to the other (the server's last FATAL
      // message, say), and then its end.
      for (int side = 0; side < 2 && open; ++side) {
        if (!waits[side].revents) continue;
        const int from = side == 0 ? client : server;
        const int to = side == 0 ? server : client;
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Example: the server sends its last message and closes. The data is read and forwarded,
        // the next read returns 0, and open turns false.
        open = got > 0 && send_all(to, buffer, static_cast<std::size_t>(got));
      }
    }
  }
  // Both sockets close here, so each peer sees the other's end.
  if (server >= 0) ::close(server);
  ::close(client);
}

}  // namespace testing_support
