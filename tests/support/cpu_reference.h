// A second opinion on which kernel paths this machine can run, found without core/cpu.cpp: the compiler's CPU builtins, the kernel's /proc/cpuinfo flags and XGETBV.
//
// The tests compare kernelPathSupported and bestKernelPath with it, and the
// path a MEX call reports running with its widest path. Every kernel path of
// the build has one row here (a new path gets a row, with its lane count and
// its own detection), and the kernel tests run the rows' supported paths.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu.h"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace test {

// The flags of the first processor in /proc/cpuinfo ("flags" on x86-64,
// "Features" on aarch64), each between spaces; empty when there is none.
inline std::string procCpuFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) == 0 || line.rfind("Features", 0) == 0) {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) return line.substr(colon + 1) + " ";
    }
  }
  return std::string();
}

inline bool procHasFlag(const std::string& flags, const char* flag) {
  return flags.find(" " + std::string(flag) + " ") != std::string::npos;
}

#if defined(__x86_64__)
// XCR0 through the compiler's intrinsic. Only to be run where the operating
// system has enabled XSAVE (Linux lists "xsave" only then); elsewhere the
// instruction faults.
__attribute__((target("xsave"))) inline unsigned long long extendedControlRegister0() { return _xgetbv(0); }
#endif

struct PathReference {
  KernelPath path;
  int lanes;             // doubles per vector: what makes a path wider
  bool supported;        // by this file's detection
  std::string evidence;  // what the detection saw, for failure messages
};

// One row per kernel path of the build, narrowest first.
inline std::vector<PathReference> pathReferences() {
  const std::string flags = procCpuFlags();
  std::vector<PathReference> rows;
  rows.push_back({KernelPath::kScalar, 1, true, "every machine"});
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool builtinSse2 = __builtin_cpu_supports("sse2") != 0;
  const bool builtinAvx2 = __builtin_cpu_supports("avx2") != 0;
  const bool osXsave = procHasFlag(flags, "xsave");
  const unsigned long long xcr0 = osXsave ? extendedControlRegister0() : 0;
  const bool osSavesYmm = (xcr0 & 0x6) == 0x6;  // XMM and YMM state
  std::ostringstream sse2, avx2;
  sse2 << "builtin sse2 " << builtinSse2 << ", /proc/cpuinfo sse2 " << procHasFlag(flags, "sse2");
  avx2 << "builtin avx2 " << builtinAvx2 << ", /proc/cpuinfo avx2 " << procHasFlag(flags, "avx2")
       << ", /proc/cpuinfo xsave " << osXsave << ", XCR0 0x" << std::hex << xcr0;
  rows.push_back({KernelPath::kSse2, 2, builtinSse2 && procHasFlag(flags, "sse2"), sse2.str()});
  rows.push_back({KernelPath::kAvx2, 4, builtinAvx2 && procHasFlag(flags, "avx2") && osSavesYmm, avx2.str()});
#else
  rows.push_back({KernelPath::kSse2, 2, false, "not x86-64"});
  rows.push_back({KernelPath::kAvx2, 4, false, "not x86-64"});
#endif
#if defined(__aarch64__)
  // Advanced SIMD as the kernel reports it to the process (the hardware
  // capabilities in the auxiliary vector, which qemu-user fills as well).
  const bool asimd = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
  rows.push_back({KernelPath::kNeon, 2, asimd, std::string("AT_HWCAP asimd ") + (asimd ? "1" : "0")});
#else
  rows.push_back({KernelPath::kNeon, 2, false, "not aarch64"});
#endif
  return rows;
}

// The supported path with the most lanes.
inline KernelPath widestReferencePath() {
  PathReference best = {KernelPath::kScalar, 0, false, ""};
  for (const PathReference& row : pathReferences()) {
    if (row.supported && row.lanes > best.lanes) best = row;
  }
  return best.path;
}

}  // namespace test
