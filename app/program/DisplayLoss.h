// What the program does when its connection to the X server breaks.
#pragma once

#include <functional>

namespace pelk::program
{
// Installs the handler Xlib calls when the connection to the display breaks (the X server ended, a remote
// display dropped, a logout). It runs onLost on the thread that met the break (the message thread: only it
// talks to the display), then ends the process with the status, without returning to Xlib (which would
// end the process at once, keeping nothing) and without the framework's shut-down (which would talk to
// the display that is gone). onLost must not touch the display. Call it after the framework has opened
// the display (it installs a handler of its own then). False when Xlib is not loaded.
bool endOnDisplayLoss(std::function<void()> onLost, int status);
} // namespace pelk::program
