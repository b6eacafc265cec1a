// Keeps the program safe from the standard streams it was started with.
#pragma once

namespace pelk::program
{
// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a launcher or service manager may
// start the program so), so that no socket, pipe or file the program opens later takes a standard
// stream's number and receives its diagnostic lines. Ignores SIGPIPE, so that a reader of standard output
// or error that goes away costs the lines written after it, never the program (children are started with
// the default action again). Call it first, before anything opens a descriptor.
void protectStandardStreams();
} // namespace pelk::program
