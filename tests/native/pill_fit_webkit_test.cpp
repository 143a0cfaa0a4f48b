// The pill page as the program ships it, in the engine that shows it (WebKitGTK, in a 356 x 60 window on a private
// Xvfb): every pill the runtime makes draws its text whole, at 12 px or more, inside the panel.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "dictation/dictation_pills.hpp"
#include "localui/page_texts.hpp"
#include "runtime/view_records.hpp"
#include "tests/native/test_process.hpp"

namespace orvit::native_test {
namespace {

using namespace std::chrono_literals;

// Runs GLib's default context until `done` holds or the deadline passes.
template <class F>
bool iterate_until(F done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

// The result of one script in the page, as text ("" when it failed; the reason goes to `error`).
std::string evaluate(WebKitWebView* view, const std::string& script, std::string& error) {
  struct Result {
    bool done = false;
    std::string text;
    std::string error;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* out = static_cast<Result*>(data);
        GError* failure = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &failure);
        if (value != nullptr) {
          gchar* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          out->error = failure != nullptr ? failure->message : "no value";
          g_clear_error(&failure);
        }
        out->done = true;
      },
      &result);
  if (!iterate_until([&] { return result.done; })) error = "the script did not finish";
  error += result.error;
  return result.text;
}

// Every pill state the runtime shows, with the labels it gives them.
std::vector<json> runtime_pills() {
  PillViewState hands_free = dictation::listening_pill(false);
  hands_free.latched = true;
  hands_free.label = std::string(dictation::kHandsFreeLabel);
  const std::vector<PillViewState> pills{dictation::needs_auth_pill(),
                                         dictation::needs_mic_pill(),
                                         dictation::listening_pill(false),
                                         dictation::listening_pill(true),
                                         hands_free,
                                         dictation::transcribing_pill(),
                                         dictation::done_pill(dictation::pasted_label(123.4)),
                                         dictation::done_pill(std::string(dictation::kCopiedLabel))};
  std::vector<json> out;
  for (const auto& pill : pills) out.push_back(to_json(pill));
  return out;
}

// Draws one pill and measures each text of the card (labels and buttons) and the card's box.
constexpr const char* kMeasure = R"((pill) => {
  P = pill;
  render();
  const card = document.querySelector('#pill .card').getBoundingClientRect();
  const texts = Array.from(document.querySelectorAll('#pill .ellipsis, #pill button')).map((e) => ({
    text: e.textContent, scroll: e.scrollWidth, client: e.clientWidth, fontPx: parseFloat(getComputedStyle(e).fontSize),
  }));
  return JSON.stringify({ texts, card: [card.left, card.top, card.right, card.bottom],
                          viewport: [innerWidth, innerHeight] });
})";

TEST(PillInWebKitGtk, EveryRuntimePillTextFitsThePanelWhole) {
  Xvfb xvfb("800x600x24");
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("GDK_BACKEND", "x11", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  // The panel's size, as the shell makes it.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 356, 60);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_set_size_request(GTK_WIDGET(view), 356, 60);
  gtk_widget_show_all(window);

  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                   }),
                   &loaded);
  // The page's first state request and its event stream fail here (nothing listens on that port); it then waits.
  const std::string page(ui_html::page_text::kPill);
  webkit_web_view_load_html(view, page.c_str(), "http://127.0.0.1:9/");
  ASSERT_TRUE(iterate_until([&] { return loaded; })) << "the pill page did not load";

  for (const json& pill : runtime_pills()) {
    std::string error;
    const std::string text = evaluate(view, std::string("(") + kMeasure + ")(" + pill.dump() + ")", error);
    ASSERT_TRUE(error.empty()) << error << " for " << pill.dump();
    const json measured = json::parse(text);
    EXPECT_EQ(measured["viewport"], json::array({356, 60})) << pill.dump();
    ASSERT_FALSE(measured["texts"].empty()) << pill.dump();
    for (const json& t : measured["texts"]) {
      EXPECT_LE(t["scroll"].get<double>(), t["client"].get<double>())
          << t["text"] << " is cut (" << pill["kind"] << ")";
      EXPECT_GE(t["fontPx"].get<double>(), 12.0) << t["text"];
    }
    const json& card = measured["card"];
    EXPECT_TRUE(card[0] >= 0 && card[1] >= 0 && card[2] <= 356 && card[3] <= 60) << card << " " << pill.dump();
  }
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace orvit::native_test
