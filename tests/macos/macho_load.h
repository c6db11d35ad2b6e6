// A Mach-O bundle loader for Linux test programs: maps a macOS MEX file, binds its imports to this process and finds its exports.
//
// What it loads: a thin 64-bit MH_BUNDLE whose CPU type is the one this
// process runs on (CPU_TYPE_X86_64 on x86-64, CPU_TYPE_ARM64 on aarch64),
// with its fixups in LC_DYLD_INFO or LC_DYLD_INFO_ONLY opcodes, as ld64.lld
// writes them for both. Anything else is refused with a message that names
// what was found: another file kind (ELF, universal, 32-bit, an MH_DYLIB or
// MH_EXECUTE), another CPU type, chained fixups, thread-local variables,
// initializers, load commands dyld must understand that this loader does not.
//
// How: the segments are copied into one private anonymous mapping at their
// relative addresses; the rebase opcodes add the slide; the bind, lazy-bind
// and weak-bind opcodes are all applied at once (no lazy binding ever runs);
// then each segment gets its initial protections (SG_READ_ONLY segments lose
// write access). Imports of /usr/lib/libSystem.B.dylib come from this
// process's C library (libc, libm) under the name without the leading
// underscore, except for what glibc lacks, which the loader provides: the
// stack protector's ___stack_chk_guard and ___stack_chk_fail,
// dyld_stub_binder (aborts: every lazy pointer is bound before any code runs)
// and sysctlbyname (answers hw.activecpu, hw.ncpu and hw.logicalcpu from this
// process's CPU affinity); pthread_create is glibc's, counted
// (machoThreadsStarted). Imports of every other library (@rpath/libmx.dylib,
// @rpath/libmex.dylib, ...) and flat or main-executable lookups are looked up
// in the whole process (dlsym(RTLD_DEFAULT, name without underscore)), so
// whichever host layer the program links serves them. A missing import fails
// the load with its name, unless it is weakly imported (bound to null). Weak
// binds keep the bundle's own definitions: no other image here holds macOS
// definitions to coalesce with. On aarch64, mexPrintf is bound to an adapter
// for Apple's variadic convention (macho_host.h).
//
// Once bound, the bundle's API declaration (_mexfilerequiredapiversion, when
// it exports one) is called and checked against the names it imports from
// libraries other than libSystem, as tests/support/api_form.h says; a
// mismatch refuses the load with that check's reason.
//
// Not done: code signatures are ignored, @rpath is not searched (the process
// is the only source of symbols); initializers, terminators and
// thread-local variables are refused rather than left unset.
// Every offset, size, ordinal and opcode operand read from the file is
// bounds-checked: a truncated or corrupted file is refused, never followed.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Loads the bundle at path. Returns a handle, or null with a NUL-terminated
// message in error (at most errorSize bytes, truncated to fit; error may be
// null when errorSize is 0). Bundles may be loaded more than once; each load
// is independent.
__attribute__((visibility("default"))) void* machoOpen(const char* path, char* error, size_t errorSize);

// The address of the exported symbol that C spells name ("mexFunction" for
// the Mach-O symbol _mexFunction), or null when the bundle does not export
// it as a regular or absolute symbol (re-exports and resolvers are not
// followed).
__attribute__((visibility("default"))) void* machoSymbol(void* handle, const char* name);

// Unmaps the bundle; handle may be null. Addresses from it become invalid.
__attribute__((visibility("default"))) void machoClose(void* handle);

// The threads loaded bundles have started (their pthread_create calls that
// succeeded) since the process began: tests read how many threads a call used.
__attribute__((visibility("default"))) long machoThreadsStarted(void);

#ifdef __cplusplus
}
#endif
