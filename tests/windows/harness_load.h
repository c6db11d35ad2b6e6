// How the harness gets a MEX file's entry point: load_native.cpp uses the platform's own loader, tests/macos/load_macho.cpp our Mach-O loader.
#pragma once

#include <string>

#include "host/testhost.h"

// Loads the MEX file at path and returns its mexFunction, or null after a
// message on standard error. The file stays loaded until the process ends.
HostMexFunction loadMexFunction(const std::string& path);

// The threads the loaded MEX files have started since the process began, or
// -1 where the loader cannot tell (the platform's own loader).
long threadsStartedByMexFiles();
