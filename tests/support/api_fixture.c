/* A MEX file for the loaders' API check (tests/support/api_form.h): one host import, mexPrintf under the name of the form FIXTURE_INTERLEAVED_NAMES selects, and the declaration FIXTURE_API (none when it is not defined); with FIXTURE_FOREIGN_IMPORT, that name imported too (the import checker's test). */
#if defined(_WIN32)
#define FIXTURE_EXPORT __declspec(dllexport)
#define FIXTURE_IMPORT __declspec(dllimport)
#else
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#define FIXTURE_IMPORT
#endif

#if defined(FIXTURE_INTERLEAVED_NAMES)
#define mexPrintf mexPrintf_800
#endif
FIXTURE_IMPORT int mexPrintf(const char* format, ...);
#if defined(FIXTURE_FOREIGN_IMPORT)
FIXTURE_IMPORT void* FIXTURE_FOREIGN_IMPORT(void);
#endif

FIXTURE_EXPORT void mexFunction(int nlhs, void* plhs[], int nrhs, const void* prhs[]) {
  (void)nlhs;
  (void)plhs;
  (void)prhs;
  mexPrintf("api fixture called with %d arguments", nrhs);
#if defined(FIXTURE_FOREIGN_IMPORT)
  if (nrhs < 0) FIXTURE_FOREIGN_IMPORT();
#endif
}

#if defined(FIXTURE_API)
FIXTURE_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel, unsigned int* target_api_ver) {
  *built_by_rel = FIXTURE_RELEASE;
  *target_api_ver = FIXTURE_API;
}
#endif
