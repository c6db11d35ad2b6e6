// What the Mach-O loader takes from the Linux process it runs in: its CPU type, the symbols that stand for libSystem's and those of every other library.
#pragma once

#include <stdint.h>

namespace macho {

// The Mach-O CPU type of the code this process runs (CPU_TYPE_X86_64 or
// CPU_TYPE_ARM64), 0 where the loader cannot run bundles at all.
uint32_t hostCpuType();

// Makes code just written at [begin, end) executable for this processor
// (instruction cache on aarch64; nothing on x86-64).
void flushInstructionCache(void* begin, void* end);

// Opens the C library (libc and libm) for systemSymbol; false when either is
// missing. Paired with closeSystemLibraries.
bool openSystemLibraries(void* handles[2]);
void closeSystemLibraries(void* handles[2]);

// libSystem's symbol of Mach-O name machoName: the loader's own stand-ins for
// what glibc lacks, else the C library's symbol of the name without its
// leading underscore. Null when there is none.
void* systemSymbol(void* const handles[2], const char* machoName);

// The address to bind for an import resolved to address: where the two
// systems call a function differently, an adapter that calls it. On arm64
// macOS every variadic argument goes on the stack, in 8-byte slots, while
// aarch64 Linux code reads the first ones from registers; so there mexPrintf
// and mexPrintf_800 (the variadic host function MEX files call, under its
// name in each API form) are bound to an adapter that
// formats from the stack and prints the text through the host's mexPrintf.
// Other variadic imports are not adapted. On x86-64 both systems follow the
// System V convention: the address itself.
void* adaptImport(const char* machoName, void* address);

// A symbol of any other library, looked up in the whole process by the name
// without its leading underscore. Null when there is none or the name is not
// a C name (no leading underscore).
void* processSymbol(const char* machoName);

}  // namespace macho
