#pragma once
// Internal to the platform module: the run loop's default event source over
// SDL's queue.
#include <memory>

#include "platform/run_loop.h"

namespace qv::platform::detail {

std::unique_ptr<EventSource> NewSdlEventSource();

}  // namespace qv::platform::detail
