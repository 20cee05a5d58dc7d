#pragma once
// The windows work on the station's session (session/session.h), built in start-up.
#include "session/session.h"

namespace telvir::app {
using StationRig = telvir::Session;
} // namespace telvir::app
