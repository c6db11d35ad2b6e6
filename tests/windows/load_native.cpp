// The harness's loader on Windows and Linux: LoadLibrary or dlopen, the API declaration checked against the file's imports (tests/support/api_form.h), then the address of mexFunction.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/api_form.h"
#include "tests/windows/harness_load.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include "tests/support/elf_imports.h"
#endif

#if defined(_WIN32)
namespace {

// The names a loaded module imports from every DLL, read from its import
// directory as the loader mapped it (imports by ordinal have no name).
std::vector<std::string> importedNames(HMODULE module) {
  std::vector<std::string> names;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew is the offset of the NT headers from the image base; the 64-bit header layout assumed
  // here holds just for 64-bit modules.
  const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return names;
  // The descriptor array carries no count; an entry whose Name is 0 ends it. Its offsets are
  // relative to the image base, so adding base is enough in a mapped module.
  for (const IMAGE_IMPORT_DESCRIPTOR* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       d->Name != 0; ++d) {
    // The loader writes resolved addresses into the FirstThunk table, while OriginalFirstThunk's
    // table still leads to the names, so it is preferred.
    const DWORD lookup = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    for (const IMAGE_THUNK_DATA64* t = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + lookup); t->u1.AddressOfData != 0;
         ++t) {
      // With the ordinal flag set, the entry holds a number, not an offset to a name, and must not
      // be followed.
      if (IMAGE_SNAP_BY_ORDINAL64(t->u1.Ordinal)) continue;
      const IMAGE_IMPORT_BY_NAME* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + t->u1.AddressOfData);
      names.emplace_back(reinterpret_cast<const char*>(byName->Name));
    }
  }
  return names;
}

}  // namespace
#endif

HostMexFunction loadMexFunction(const std::string& path) {
  std::string refusal;
#if defined(_WIN32)
  apiform::Declaration declaration{false, 0, 0};
  using Declare = void (*)(unsigned int*, unsigned int*);
  Declare declare = nullptr;
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "harness: LoadLibrary(%s) failed, error %lu\n", path.c_str(), GetLastError());
    return nullptr;
  }
  FARPROC declared = GetProcAddress(module, "mexfilerequiredapiversion");
  static_assert(sizeof declare == sizeof declared, "function pointer sizes");
  // Copying the bytes converts between unrelated function pointer types without a cast; a missing
  // export stays null and leaves the declaration marked absent.
  std::memcpy(&declare, &declared, sizeof declare);
  if (declare != nullptr) {
    declaration.present = true;
    declare(&declaration.release, &declaration.api);
  }
  // The check runs even without a declaration, since the imports are judged together with its
  // absence.
  refusal = apiform::check(declaration, importedNames(module));
  FARPROC entry = GetProcAddress(module, "mexFunction");
  HostMexFunction f;
  static_assert(sizeof f == sizeof entry, "function pointer sizes");
  std::memcpy(&f, &entry, sizeof f);
#else
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a call; RTLD_LOCAL
  // keeps one file's mexFunction from serving symbol lookups of files loaded later.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "harness: dlopen(%s) failed: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  refusal = elfimports::apiRefusal(module, path);
  void* entry = dlsym(module, "mexFunction");
  HostMexFunction f;
  std::memcpy(&f, &entry, sizeof f);
#endif
  // A refusal outranks a missing entry point: a file with both faults reports just the refusal.
  if (!refusal.empty()) {
    std::fprintf(stderr, "harness: %s %s\n", path.c_str(), refusal.c_str());
    return nullptr;
  }
  if (f == nullptr) std::fprintf(stderr, "harness: %s has no mexFunction\n", path.c_str());
  return f;
}

long threadsStartedByMexFiles() { return -1; }
