// The program's diagnostic lines on standard output and error. Each line is formatted whole and written
// with one call, so lines written by different threads never interleave. A line is never worth the
// program: one that cannot be written at once (the reader has gone, or has stopped reading and the pipe is
// full) is dropped, and the program goes on.
#pragma once

#include <cstddef>
#include <cstdio>

void deviceLog(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the text to standard output (stream stdout) or error (any other stream) directly on its
// descriptor, without waiting for a reader; false when some or all of it was dropped.
bool writeConsole(std::FILE* stream, const char* text, std::size_t length);
