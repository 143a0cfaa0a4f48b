#pragma once
// A runtime signed in to a fake cloud with one fake microphone, for the dictation flow and the endpoints that drive
// it. Events sent on the bus from the start of the test are kept for `take_ui_events`.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/async_runtime.hpp"
#include "tests/support/fake_cloud/fake_cloud_server.hpp"
#include "tests/support/runtime_fixture/runtime_fixture.hpp"

namespace orvit::testing_support {

class SignedInRuntimeTest : public DesktopRuntimeTest {
 protected:
  static constexpr const char* kMic = "mic";

  void SetUp() override {
    DesktopRuntimeTest::SetUp();
    cloud_ = fake_cloud::FakeCloudServer::start();
    rt_->config->with([&](DesktopConfig& c) {
      c.server_url = cloud_->url();
      c.session_token = fake_cloud::FakeCloudServer::kTestToken;
    });
    audio_->set_devices({audio::testing::i16_device(kMic, "Desk Mic")});
    audio_->set_default_device(kMic);
    events_ = std::make_unique<UiEventReceiver>(rt_->events->subscribe());
  }
  void TearDown() override {
    events_.reset();
    DesktopRuntimeTest::TearDown();
    cloud_.reset();
  }

  // Runs one hotkey action as the launcher would, and returns after its state change.
  void act(HotkeyAction action, bool sandbox_only = false) {
    async_->block_on(rt_->handle_hotkey_action(action, sandbox_only));
  }
  // The microphone delivers `samples` samples of speech (a steady level).
  void speak(std::size_t samples) { audio_->feed_i16(kMic, std::vector<std::int16_t>(samples, 1200)); }

  // The events called `name` sent so far and not taken yet.
  std::vector<UiEvent> take_ui_events(const std::string& name) {
    for (auto& e : take_events(*events_)) kept_.push_back(std::move(e));
    std::vector<UiEvent> out;
    std::erase_if(kept_, [&](UiEvent& e) {
      if (e.name != name) return false;
      out.push_back(std::move(e));
      return true;
    });
    return out;
  }
  // Waits for the events called `name` until there are `count` of them (a generous bound), and takes them.
  std::vector<UiEvent> wait_ui_events(const std::string& name, std::size_t count = 1) {
    std::vector<UiEvent> out;
    eventually([&] {
      for (auto& e : take_ui_events(name)) out.push_back(std::move(e));
      return out.size() >= count;
    });
    return out;
  }
  RuntimeMutableState full_state() const { return rt_->state->copy(); }
  HotkeyState machine_state() const {
    return rt_->hotkey_fsm->with([](const HotkeyFsm& m) { return m.state; });
  }
  std::vector<fake_cloud::RecordedRequest> dictation_requests() const { return cloud_->requests_to("/api/dictation"); }

  std::unique_ptr<fake_cloud::FakeCloudServer> cloud_;
  std::unique_ptr<UiEventReceiver> events_;
  std::vector<UiEvent> kept_;
};

}  // namespace orvit::testing_support
