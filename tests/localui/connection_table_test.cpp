// Which connection the table sheds for a newcomer past the cap.

#include "localui/http/connection_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvit::localui {
namespace {

TEST(ConnectionTableTest, ABodyPastItsDeadlineIsShedFirstWhateverItsPhase) {
  ConnectionTable table(2);
  std::vector<std::string> shed;
  const auto idle = table.admit([&] { shed.push_back("idle"); });
  const auto upload = table.admit([&] { shed.push_back("upload"); });
  ASSERT_TRUE(idle && upload);
  table.set_phase(*upload, ConnectionPhase::kBusy);
  // A body still within its time stays; the idle connection goes.
  table.set_body_deadline(*upload, ConnectionTable::Clock::now() + std::chrono::hours(1));
  EXPECT_FALSE(table.sheddable(*upload));
  const auto second = table.admit([&] { shed.push_back("second"); });
  ASSERT_TRUE(second);
  EXPECT_EQ(shed, std::vector<std::string>{"idle"});
  table.remove(*idle);
  // Past its deadline, the busy upload goes before the idle newcomer.
  table.set_body_deadline(*upload, ConnectionTable::Clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(table.sheddable(*upload));
  ASSERT_TRUE(table.admit([] {}));
  EXPECT_EQ(shed, (std::vector<std::string>{"idle", "upload"}));
}

}  // namespace
}  // namespace orvit::localui
