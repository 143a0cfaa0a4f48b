#pragma once
// The in-memory service behind the default routes (internal to the fake cloud).

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace orvit::fake_cloud {

class FakeCloudServer;

struct FakeCloudState {
  std::mutex mutex;  // guards every member below; handlers run on the server thread, checks on test threads
  std::set<std::string> tokens;
  std::vector<orvit::json> transcripts;
  std::vector<orvit::json> glossary;
  std::vector<orvit::json> orgs;
  int next_id = 1;
};

// Seeds the state and installs the endpoints of the service on `server`.
void install_default_routes(FakeCloudServer& server, FakeCloudState& state);

}  // namespace orvit::fake_cloud
