#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support {

// A TCP relay on 127.0.0.1 in front of the test server: a record pointed at its port reaches the
// real server, byte for byte both ways, and a session the server ends is ended for the client as
// well. From hold() on, the connections that arrive are accepted and left waiting, the server not
// yet reached, as a slow network leaves a client inside its connect; let_through() passes them on.
// So a test can act at a known moment inside a connect, whatever the machine's speed.
class ServerRelay {
 public:
  explicit ServerRelay(std::uint16_t server_port);
  ServerRelay(const ServerRelay&) = delete;
  ServerRelay& operator=(const ServerRelay&) = delete;
  // Ends every connection through it.
  ~ServerRelay();

  std::uint16_t port() const { return port_; }

  // From now on, connections wait at the relay.
  void hold();
  // Whether `count` connections have come to wait since hold(), within 60 seconds.
  bool wait_until_held(std::size_t count);
  // The waiting connections reach the server now, and so does every later one.
  void let_through();

 private:
  void accept_loop();
  // Connects `client` to the server and copies between the two until either ends.
  void relay(int client);
  void start_relay(int client);

  std::uint16_t server_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // written once, at the end: every poll here also waits on it
  std::uint16_t port_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  std::vector<int> held_;
  std::size_t held_count_ = 0;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace testing_support
