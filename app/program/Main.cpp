#include "PelkVODApplication.h"
#include "StandardStreams.h"

// Before every other constructor of the program and the framework, so that nothing opens a descriptor
// while a standard stream's number is free.
__attribute__((constructor(101))) static void protectStandardStreamsFirst()
{
    pelk::program::protectStandardStreams();
}

START_JUCE_APPLICATION(PelkVODApplication)
