/*
 * Tests the events module against a fake shell that logs each call it gets. Page events go out as
 * "zq" emits, and pushed alerts are emitted and also queued until alerts_take drains them. With
 * main-thread work queued, the tests drain it and check the order of calls; with a failing shell,
 * emits report false while alerts stay queued.
 */
#include "events/events.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_shell.h"

namespace {

using nlohmann::json;

class Events : public ::testing::Test {
 protected:
  // Taking the alerts here empties whatever an earlier test left, so each test starts with none
  // queued.
  Events() : shell(platform::fake::install_shell()) { (void)events::alerts_take(); }
  platform::fake::FakeShell& shell;
};

TEST_F(Events, PageEventIsZqWithThePayload) {
  EXPECT_TRUE(events::page_event_emit({{"type", "go"}, {"page", "stats"}}));
  EXPECT_EQ(shell.log(), json::parse(R"([{"call":"emit","event":"zq","payload":{"type":"go","page":"stats"}}])"));
}

TEST_F(Events, TwoAlertsBeforeThePopupExists) {
  shell.set_queue_main(true);
  events::alert_push({{"kind", "eye"}, {"data", json::object()}});
  events::alert_push({{"kind", "goal"}, {"data", {{"mins", 360}}}});
  // Each push queued one hand-over on the main thread, so draining runs and counts 2.
  EXPECT_EQ(shell.drain_main(), 2u);
  // The first hand-over creates the window; the second finds it and wakes its page.
  EXPECT_EQ(shell.log(), json::parse(R"([
    {"call":"emit","event":"zq","payload":{"type":"alert","alert":{"kind":"eye","data":{}}}},
    {"call":"emit","event":"zq","payload":{"type":"alert","alert":{"kind":"goal","data":{"mins":360}}}},
    {"call":"show_popup"},
    {"call":"emit","event":"popup","payload":{}},
    {"call":"show_popup"}])"));
  EXPECT_EQ(events::alerts_take(), json::parse(R"([{"kind":"eye","data":{}},{"kind":"goal","data":{"mins":360}}])"));
  // A take empties the queue, so a second take gives an empty array.
  EXPECT_EQ(events::alerts_take(), json::array());
}

TEST_F(Events, AlertsStayQueuedWhenEventsFail) {
  platform::fake::install_shell().set_failing(true);
  EXPECT_FALSE(events::page_event_emit({{"type", "tick"}}));
  events::alert_push({{"kind", "eye"}, {"data", json::object()}});
  // The failed emit did not drop the alert: it is still there to take.
  EXPECT_EQ(events::alerts_take().size(), 1u);
}

}  // namespace
