#pragma once
// Media players on a session bus, for the tests: each named org.mpris.MediaPlayer2.<short name> with a
// PlaybackStatus, on a connection of its own, served by a thread of the test, answering as media players do.

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// GLib's types, without its headers here.
typedef struct _GMainLoop GMainLoop;

namespace orvit::native_test {

// Players on the bus at `address`; a player given the status "" owns its name but serves no player object (it
// answers every call with an error).
class FakeMediaPlayers {
 public:
  FakeMediaPlayers(std::string address, std::map<std::string, std::string> statuses);
  ~FakeMediaPlayers();
  FakeMediaPlayers(const FakeMediaPlayers&) = delete;
  FakeMediaPlayers& operator=(const FakeMediaPlayers&) = delete;

  // "<short name> <method>" for every player method called, sorted (players answer in any order).
  std::vector<std::string> calls();
  std::string status(const std::string& name);
  // The user plays, pauses or stops a player from its own window.
  void set_status(const std::string& name, std::string status);

 private:
  struct Player {
    FakeMediaPlayers* owner;
    std::string name;
  };
  struct Callbacks;

  void serve(void* ready);

  std::string address_;
  std::mutex mutex_;
  std::map<std::string, std::string> statuses_;
  std::vector<std::string> calls_;
  std::vector<Player> players_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace orvit::native_test
