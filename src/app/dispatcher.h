// The one entry for page calls: a command name, a JSON object of arguments and
// a responder that answers the call exactly once.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/responder.h"

namespace app {

struct Call {
  std::string name;
  nlohmann::json args;
  platform::Responder responder;
};

// Runs the named command on this thread (or starts it as a task) and answers
// the call. A name that is no command (compared byte for byte) is not handled:
// false, and the call is left unanswered for the shell to reject.
bool invoke_handler(Call& call);

// Every command name in the table.
std::vector<std::string> command_names();

// Whether the name is a command that answers later, from a task.
bool is_task_command(const std::string& name);

}  // namespace app
