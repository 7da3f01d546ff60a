// The answer channel of one page call: resolved with a JSON value or rejected
// with a text, exactly once. A responder that goes away unanswered rejects, so
// a page never waits forever on a call that was dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class Responder {
 public:
  using Resolve = std::function<void(const nlohmann::json& value)>;
  using Reject = std::function<void(const std::string& text)>;

  Responder(Resolve resolve, Reject reject);
  ~Responder();
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // The first answer is sent; later ones are dropped.
  void resolve(const nlohmann::json& value);
  void reject(const std::string& text);
  bool answered() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// What a responder that was never answered rejects with.
inline constexpr const char* kUnanswered = "the command ended without an answer";

}  // namespace platform
