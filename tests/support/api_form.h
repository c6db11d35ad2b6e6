// The load-time check of our loaders: a MEX file's API declaration (mexfilerequiredapiversion) against the host names it imports.
//
// MATLAB calls mexfilerequiredapiversion on load and passes arrays in the
// form the file declares; a file whose imports belong to the other form
// would read its arguments wrongly. The rule, for the names that start with
// "mx" or "mex" and a capital (the host's functions; C spelling, without
// Mach-O's leading underscore):
//   0x08000000 (interleaved complex, -R2018a): every such name ends in _800;
//   0x07000000 (separate complex, 32-bit dimensions), or no declaration (as
//   old MEX files have none): none does;
//   any other value: refused, as this host runs neither.
// The release declared beside the API must be the one whose mex builds that
// form as our pre-built files stand for it: 0x2018a with 0x08000000, 0x2017b
// with 0x07000000 (gateway/api_version.cpp); another pairing is refused, so
// a file that declares a release of the other form is caught on load.
// Used by the dlopen fixture (tests/support/host_fixture.h), the harness's
// loaders (tests/windows/load_native.cpp: Windows and Linux, x86-64 and
// aarch64) and the Mach-O loader (tests/macos/macho_load.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace apiform {

constexpr unsigned int kSeparateApi = 0x07000000u;
constexpr unsigned int kInterleavedApi = 0x08000000u;
constexpr unsigned int kSeparateRelease = 0x2017bu;
constexpr unsigned int kInterleavedRelease = 0x2018au;

// What mexfilerequiredapiversion gave; present false when the file has none.
struct Declaration {
  bool present;
  unsigned int release;
  unsigned int api;
};

// A host function's name: "mx" or "mex" followed by a capital letter.
inline bool isHostName(const std::string& name) {
  size_t k = 0;
  if (name.compare(0, 3, "mex") == 0) {
    k = 3;
  } else if (name.compare(0, 2, "mx") == 0) {
    k = 2;
  } else {
    return false;
  }
  return name.size() > k && name[k] >= 'A' && name[k] <= 'Z';
}

inline bool hasInterleavedSuffix(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, "_800") == 0;
}

// Empty when the imports fit the declaration; otherwise why the load is
// refused, naming the first import of the wrong form.
inline std::string check(const Declaration& declaration, const std::vector<std::string>& imports) {
  char what[160];
  bool interleaved = false;
  if (!declaration.present) {
    std::snprintf(what, sizeof what,
                  "has no API declaration (mexfilerequiredapiversion: the separate-complex form, as old files)");
  } else if (declaration.api == kInterleavedApi) {
    interleaved = true;
    std::snprintf(what, sizeof what, "declares API 0x%08x (interleaved complex, release 0x%x)", declaration.api,
                  declaration.release);
  } else if (declaration.api == kSeparateApi) {
    std::snprintf(what, sizeof what, "declares API 0x%08x (separate complex, release 0x%x)", declaration.api,
                  declaration.release);
  } else {
    std::snprintf(what, sizeof what, "declares API 0x%08x, which this host does not run (0x%08x or 0x%08x)",
                  declaration.api, kSeparateApi, kInterleavedApi);
    return std::string("refused: the file ") + what;
  }
  const unsigned int release = interleaved ? kInterleavedRelease : kSeparateRelease;
  if (declaration.present && declaration.release != release) {
    return std::string("refused: the file ") + what + ", whose release is not that of the form (0x" +
           (interleaved ? "2018a" : "2017b") + ")";
  }
  for (const std::string& name : imports) {
    if (isHostName(name) && hasInterleavedSuffix(name) != interleaved) {
      return std::string("refused: the file ") + what + " but imports " + name +
             (interleaved ? ", a name of the separate-complex API" : ", a name of the interleaved-complex API");
    }
  }
  return std::string();
}

}  // namespace apiform
