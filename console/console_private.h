// Private to console/: what the backends need from the core.
#pragma once

#include <cstdint>
#include <memory>

#include "console/console.h"

// Blank screen in 7 on 0, the window the whole screen, cursor at (1, 1),
// bell count 0.
void ConResetState();

// A scripted backend reading the shared key queue (which it leaves as it is).
std::unique_ptr<ConBackend> ConMakeScriptBackend();

