// The blocking bodies behind the screenshot task commands, and the task bodies.
#pragma once

#include <cstdint>
#include <string>

#include "app/dispatcher.h"
#include "shots/capture.h"
#include "util/result.h"

namespace app {

// Captures now with a fresh settings snapshot.
shots::CaptureResult shot_now_capture();

// One stored screenshot as a "data:image/jpeg;base64," URL (a 360 x 240
// thumbnail when asked), or "gone", "locked" or "bad_key".
util::Result<std::string> shot_image_load(int64_t id, bool thumb);

void task_shot_now(Call& call);
void task_shot_image(Call& call);

}  // namespace app
