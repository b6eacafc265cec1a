#include "DisplayLoss.h"

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>
#include <utility>

namespace pelk::program
{
namespace
{
// Xlib's handler type, with the display as an opaque pointer: the framework loads Xlib itself, and the
// program needs nothing else of it.
using IOErrorHandler = int (*)(void* display);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);

std::function<void()> whenLost;
int endStatus = 1;
std::atomic<bool> lost{false};

extern "C" int onDisplayBroken(void*)
{
    // Once: whatever onLost does cannot reach the display, so nothing can bring the handler back.
    if (!lost.exchange(true) && whenLost)
        whenLost();
    ::_exit(endStatus);
}
} // namespace

bool endOnDisplayLoss(std::function<void()> onLost, int status)
{
    // The library the framework has loaded, not a second copy: its handler is the one that counts.
    void* xlib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return false;
    const auto setHandler = reinterpret_cast<SetIOErrorHandler>(::dlsym(xlib, "XSetIOErrorHandler"));
    if (setHandler != nullptr)
    {
        whenLost = std::move(onLost);
        endStatus = status;
        setHandler(onDisplayBroken);
    }
    ::dlclose(xlib);
    return setHandler != nullptr;
}
} // namespace pelk::program
