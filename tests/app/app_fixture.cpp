#include "app_fixture.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/runtime.h"
#include "app/windows.h"
#include "events/events.h"
#include "tracker/state.h"

namespace app_test {

using nlohmann::json;

namespace {
struct Box {
  std::mutex m;
  std::condition_variable cv;
  Reply reply;
};
}  // namespace

Reply invoke(const std::string& name, const json& args) {
  auto box = std::make_shared<Box>();
  {
    app::Call call{name, args,
                   platform::Responder(
                       [box](const json& v) {
                         std::lock_guard l(box->m);
                         ++box->reply.answers;
                         box->reply.value = v;
                         box->cv.notify_all();
                       },
                       [box](const std::string& e) {
                         std::lock_guard l(box->m);
                         ++box->reply.answers;
                         box->reply.error = e;
                         box->cv.notify_all();
                       })};
    const bool handled = app::invoke_handler(call);
    std::lock_guard l(box->m);
    box->reply.handled = handled;
    if (!handled) {
      // Not ours: the shell answers it. Drop the responder's own rejection.
      box->reply.answers = -1;
    }
  }
  std::unique_lock l(box->m);
  if (box->reply.handled) box->cv.wait_for(l, std::chrono::seconds(10), [&] { return box->reply.answers > 0; });
  // A task slower than the wait answers later, through this same lock: let go
  // of it while waiting for the task to finish.
  l.unlock();
  app::runtime().wait_idle();
  l.lock();
  if (!box->reply.handled) box->reply.answers = 0;
  return box->reply;
}

void sql(std::string_view statement, const db::Params& params) {
  auto r = db::execute(statement, params);
  ASSERT_TRUE(r.ok()) << r.error();
}

json ok(const std::string& name, const json& args) {
  Reply r = invoke(name, args);
  EXPECT_TRUE(r.handled) << name;
  EXPECT_EQ(r.answers, 1) << name;
  EXPECT_FALSE(r.error) << name << ": " << r.error.value_or("");
  return r.value.value_or(json("<no answer>"));
}

std::string err(const std::string& name, const json& args) {
  Reply r = invoke(name, args);
  EXPECT_TRUE(r.handled) << name;
  EXPECT_EQ(r.answers, 1) << name;
  EXPECT_TRUE(r.error) << name << " answered " << r.value.value_or(json()).dump();
  return r.error.value_or("<no error>");
}

// The tracker, the alert queue and the rest of the process start fresh from the
// shared main's reset; this fixture adds its moment, its shell and its store.
AppTest::AppTest() : shell_(platform::fake::install_shell()) {
  // The recording shell asks the program what the desktop's shell asks it.
  shell_.hooks_set(app::shell_hooks());
  store_.system().set_now(static_cast<double>(kNow));
  // An update check of a command test fails at once instead of reaching out to the network.
  setenv("ZQX_UPDATE_URL", "https://127.0.0.1:1/latest.json", 1);
}

AppTest::~AppTest() { app::runtime().wait_idle(); }

std::vector<json> AppTest::zq_events() {
  std::vector<json> out;
  for (const auto& e : shell_.events()) {
    if (e["event"] == "zq") out.push_back(e["payload"]);
  }
  return out;
}

}  // namespace app_test
