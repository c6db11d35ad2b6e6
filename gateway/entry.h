// The host adapter a function's entry point is built over: Octave's native interface for a .oct file (SHRINKAGE_OCTAVE_NATIVE), a MEX host otherwise.
//
// Both adapters define SHRINKAGE_DEFINE_ENTRY(name, body): the host's entry
// point for function `name` (mexFunction, or Octave's DEFUN_DLD), which runs
// the one entry body of the function, a template over the adapter.
#pragma once

#if defined(SHRINKAGE_OCTAVE_NATIVE)
#include "gateway/octave_host.h"
#else
#include "gateway/host_api.h"
#endif
