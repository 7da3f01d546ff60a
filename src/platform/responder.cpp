#include "platform/responder.h"

#include <atomic>

namespace platform {

struct Responder::State {
  Resolve resolve;
  Reject reject;
  std::atomic<bool> answered{false};
};

Responder::Responder(Resolve resolve, Reject reject) : state_(std::make_unique<State>()) {
  state_->resolve = std::move(resolve);
  state_->reject = std::move(reject);
}

Responder::~Responder() {
  if (state_ && !state_->answered.load()) reject(kUnanswered);
}

Responder::Responder(Responder&& other) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered.load()) reject(kUnanswered);
    state_ = std::move(other.state_);
  }
  return *this;
}

void Responder::resolve(const nlohmann::json& value) {
  // A moved-from responder has no state and answers nothing.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->resolve) state_->resolve(value);
}

void Responder::reject(const std::string& text) {
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->reject) state_->reject(text);
}

bool Responder::answered() const { return !state_ || state_->answered.load(); }

}  // namespace platform
