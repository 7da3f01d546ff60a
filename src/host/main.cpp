// hourloom-host: the real set-up and command dispatcher with the recording
// fake shell, served on loopback HTTP, so that browser tests (and a developer)
// can drive the whole program without a display. Built for tests and
// development, never installed.
//
//   POST /invoke/<command>  body: the arguments object -> {"ok": answer} | {"err": text}; 404 unknown
//   GET  /events            Server-Sent Events: {"event": "zq" | "popup", "payload": ...}
//   GET  /shell-log         the fake shell's recorded calls
//   POST /fake              {"idle", "now", "advance", "window", "monitor", "installed", "dialogs"}
//                           for the fake platform
//   GET  /<file>            the embedded page files
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "app/process.h"
#include "app/setup.h"
#include "app/windows.h"
#include "host/event_hub.h"
#include "host/host_system.h"
#include "host/page_bridge.h"
#include "platform/assets.h"
#include "platform/fake/fake_shell.h"
#include "tracker/state.h"
#include "util/text.h"

namespace {

using nlohmann::json;

// With the charset named, the HTTP library leaves the answer uncompressed: it
// would otherwise squeeze every answer for a browser at brotli's slowest level,
// many seconds for a screenshot of several megabytes, to save nothing on loopback.
void reply_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(util::json_text(body), "application/json; charset=utf-8");
}

// Synchronous commands run one after another, as on the desktop's main thread.
std::mutex main_thread;

void invoke(const std::string& name, const httplib::Request& req, httplib::Response& res) {
  json args = json::object();
  if (!req.body.empty()) {
    args = json::parse(req.body, nullptr, false);
    if (args.is_discarded()) return reply_json(res, 400, {{"err", "the body is not JSON"}});
  }
  auto answer = std::make_shared<std::promise<json>>();
  app::Call call{name, std::move(args),
                 platform::Responder([answer](const json& v) { answer->set_value({{"ok", v}}); },
                                     [answer](const std::string& e) { answer->set_value({{"err", e}}); })};
  auto reply = answer->get_future();
  bool handled = false;
  {
    std::lock_guard lock(main_thread);
    handled = app::invoke_handler(call);
  }
  if (!handled) {
    call.responder.resolve(nullptr);  // answered here; the page gets the 404 below
    return reply_json(res, 404, {{"err", "command " + name + " not found"}});
  }
  // A task command answers later: the request stays open until it does.
  reply_json(res, 200, reply.get());
}

void apply_fake(host::HostSystem& system, platform::fake::FakeShell& shell, const httplib::Request& req,
                httplib::Response& res) {
  const json request = json::parse(req.body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return reply_json(res, 400, {{"err", "a JSON object"}});
  if (auto applied = system.apply(request); !applied) return reply_json(res, 400, {{"err", applied.error()}});
  if (request.contains("dialogs")) {
    // Answers for the next file dialogs, in order: a path, or null for a dismissed dialog.
    const json& answers = request["dialogs"];
    if (!answers.is_array()) return reply_json(res, 400, {{"err", "dialogs: an array"}});
    for (const json& a : answers) {
      if (a.is_string()) shell.queue_dialog_answer(std::filesystem::path(a.get<std::string>()));
      else shell.queue_dialog_answer(std::nullopt);
    }
  }
  reply_json(res, 200, {{"ok", true}});
}

void serve_events(host::EventHub& hub, httplib::Response& res) {
  auto subscriber = hub.subscribe();
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [subscriber](size_t, httplib::DataSink& sink) {
        // A comment line now and then finds clients that have gone away.
        const auto text = subscriber->next(15000);
        const std::string chunk = text ? "data: " + *text + "\n\n" : ": keep-alive\n\n";
        return sink.write(chunk.data(), chunk.size());
      },
      [&hub, subscriber](bool) { hub.unsubscribe(subscriber); });
}

void serve_file(const httplib::Request& req, httplib::Response& res) {
  const std::string path = req.path == "/" ? "/index.html" : req.path;
  auto asset = platform::asset_get(path);
  if (!asset) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  if (path.ends_with(".html")) asset->bytes = host::with_page_bridge(asset->bytes);
  res.set_content(std::move(asset->bytes), asset->mime.c_str());
}

// SIGTERM and SIGINT quit as the desktop's Quit does: the running session
// ends, then the process with 0. They are taken by a thread of their own with
// sigwait, never in a signal handler; every other thread has them blocked.
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

void quit_on_signal(std::shared_ptr<app::Running> running) {
  std::thread([running] {
    const sigset_t set = quit_signals();
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    {
      std::lock_guard lock(main_thread);  // no command is half done
      tracker::work_end_for_exit();
    }
    running->stop();
    // Open event streams would hold a graceful stop of the server for as long
    // as their clients stay; everything is written, so the process just ends.
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) would end the process with
  // SIGXFSZ; ignored, it fails with EFBIG and is answered as no room.
  std::signal(SIGXFSZ, SIG_IGN);
  // Before any thread starts, so that all of them inherit the mask.
  const sigset_t blocked = quit_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  int port = 0;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
      continue;
    }
    args.push_back(arg);
  }
  app::process_args_set(args);

  auto owned_system = std::make_unique<host::HostSystem>();
  host::HostSystem& system = *owned_system;
  platform::install_system(std::move(owned_system));
  platform::fake::FakeShell& shell = platform::fake::install_shell();
  shell.hooks_set(app::shell_hooks());
  host::EventHub hub;
  shell.set_record_emits(false);
  shell.set_emit_listener([&hub](const std::string& event, const json& payload) {
    hub.publish(util::json_text({{"event", event}, {"payload", payload}}));
  });

  // The real start-up: crash recovery, tray, main window, the tracker thread
  // and the background tasks, stopped again whichever way main returns.
  const auto running = std::make_shared<app::Running>(app::setup());
  // A signal that came during the start-up is taken now.
  quit_on_signal(running);

  httplib::Server server;
  // Open /events streams and pending task commands each hold a thread; the
  // library takes ownership of the queue it is given.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // The library reads a request's body only for its own routes, so the two
  // POST forms are routes; everything else is answered before routing.
  static const std::string kInvoke = "/invoke/";
  server.Post("/invoke/.+", [](const httplib::Request& req, httplib::Response& res) {
    invoke(req.path.substr(kInvoke.size()), req, res);
  });
  server.Post("/fake", [&](const httplib::Request& req, httplib::Response& res) { apply_fake(system, shell, req, res); });
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") return httplib::Server::HandlerResponse::Unhandled;
    if (req.path == "/events") serve_events(hub, res);
    else if (req.path == "/shell-log") reply_json(res, 200, shell.log());
    else serve_file(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });

  if (port == 0) port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port)) port = -1;
  if (port <= 0) {
    std::fputs("hourloom-host: cannot listen on 127.0.0.1\n", stderr);
    running->stop();
    return 1;
  }
  std::printf("listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  const bool served = server.listen_after_bind();
  running->stop();
  return served ? 0 : 1;
}
