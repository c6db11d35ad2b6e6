// Microbenchmarks of the machine's limits that bound the kernels: square-root and division throughput, multiply and add throughput, add latency.
//
// Each loop runs a fixed block of one instruction kind in inline assembly, so
// the compiler can neither remove nor reorder it. The throughput blocks use
// eight independent destinations (no chains); the latency block is one chain
// of dependent scalar adds, the shape of a serial running sum. The counter
// s_per_op is the time per instruction. Operands are ordinary normal numbers
// (no subnormals), the case the kernels see.
#include <benchmark/benchmark.h>

#include "core/cpu.h"

#if defined(__x86_64__)
namespace {

constexpr int kRounds = 1000;  // blocks per timed loop

#define REPEAT8(x) x x x x x x x x

// One timed iteration runs `body` kRounds times in an assembly loop, after
// `setup` once, so that a dependent chain really runs from end to end.
#define LIMIT_LOOP(name, setup, body, ops_per_block)                                              \
  void name(benchmark::State& state) {                                                            \
    for (auto _ : state) {                                                                        \
      __asm__ volatile(setup "mov %0, %%rcx\n"                                                    \
                       "1:\n" body "dec %%rcx\n jnz 1b\n"                                         \
                       :                                                                          \
                       : "r"(long(kRounds))                                                       \
                       : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",  \
                         "xmm9", "rax", "rcx", "cc", "memory");                                   \
    }                                                                                             \
    state.counters["s_per_op"] = benchmark::Counter(double(kRounds) * (ops_per_block),            \
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);            \
  }

// ymm8 = 2.0, ymm9 = 1.5 in every lane: vsqrtpd ymm8 and vdivpd ymm8/ymm9 stay normal.
#define SETUP                                   \
  "mov $0x4000000000000000, %%rax\n"            \
  "vmovq %%rax, %%xmm8\n"                       \
  "vbroadcastsd %%xmm8, %%ymm8\n"               \
  "mov $0x3ff8000000000000, %%rax\n"            \
  "vmovq %%rax, %%xmm9\n"                       \
  "vbroadcastsd %%xmm9, %%ymm9\n"               \
  "vmovapd %%ymm9, %%ymm0\n"

#define SQRT8                                                                                    \
  "vsqrtpd %%ymm8, %%ymm0\n vsqrtpd %%ymm8, %%ymm1\n vsqrtpd %%ymm8, %%ymm2\n vsqrtpd %%ymm8, %%ymm3\n" \
  "vsqrtpd %%ymm8, %%ymm4\n vsqrtpd %%ymm8, %%ymm5\n vsqrtpd %%ymm8, %%ymm6\n vsqrtpd %%ymm8, %%ymm7\n"
#define DIV8                                                                                                 \
  "vdivpd %%ymm9, %%ymm8, %%ymm0\n vdivpd %%ymm9, %%ymm8, %%ymm1\n vdivpd %%ymm9, %%ymm8, %%ymm2\n"        \
  "vdivpd %%ymm9, %%ymm8, %%ymm3\n vdivpd %%ymm9, %%ymm8, %%ymm4\n vdivpd %%ymm9, %%ymm8, %%ymm5\n"        \
  "vdivpd %%ymm9, %%ymm8, %%ymm6\n vdivpd %%ymm9, %%ymm8, %%ymm7\n"
#define SQRTDIV8                                                                                             \
  "vsqrtpd %%ymm8, %%ymm0\n vdivpd %%ymm9, %%ymm8, %%ymm1\n vsqrtpd %%ymm8, %%ymm2\n"                      \
  "vdivpd %%ymm9, %%ymm8, %%ymm3\n vsqrtpd %%ymm8, %%ymm4\n vdivpd %%ymm9, %%ymm8, %%ymm5\n"               \
  "vsqrtpd %%ymm8, %%ymm6\n vdivpd %%ymm9, %%ymm8, %%ymm7\n"
#define MUL8                                                                                                 \
  "vmulpd %%ymm9, %%ymm8, %%ymm0\n vmulpd %%ymm9, %%ymm8, %%ymm1\n vmulpd %%ymm9, %%ymm8, %%ymm2\n"        \
  "vmulpd %%ymm9, %%ymm8, %%ymm3\n vmulpd %%ymm9, %%ymm8, %%ymm4\n vmulpd %%ymm9, %%ymm8, %%ymm5\n"        \
  "vmulpd %%ymm9, %%ymm8, %%ymm6\n vmulpd %%ymm9, %%ymm8, %%ymm7\n"
#define ADD8                                                                                                 \
  "vaddpd %%ymm9, %%ymm8, %%ymm0\n vaddpd %%ymm9, %%ymm8, %%ymm1\n vaddpd %%ymm9, %%ymm8, %%ymm2\n"        \
  "vaddpd %%ymm9, %%ymm8, %%ymm3\n vaddpd %%ymm9, %%ymm8, %%ymm4\n vaddpd %%ymm9, %%ymm8, %%ymm5\n"        \
  "vaddpd %%ymm9, %%ymm8, %%ymm6\n vaddpd %%ymm9, %%ymm8, %%ymm7\n"
// One dependent chain: each add waits for the previous one.
#define ADDCHAIN8 REPEAT8("vaddsd %%xmm9, %%xmm0, %%xmm0\n")

LIMIT_LOOP(sqrtYmm, SETUP, SQRT8 SQRT8, 16)
LIMIT_LOOP(divYmm, SETUP, DIV8 DIV8, 16)
// Time per pair: the two share one unit on some machines, so this is the bound for one root and one quotient.
LIMIT_LOOP(sqrtDivPairYmm, SETUP, SQRTDIV8 SQRTDIV8, 8)
LIMIT_LOOP(mulYmm, SETUP, MUL8 MUL8 MUL8 MUL8, 32)
LIMIT_LOOP(addYmm, SETUP, ADD8 ADD8 ADD8 ADD8, 32)
LIMIT_LOOP(addLatency, SETUP, ADDCHAIN8 ADDCHAIN8 ADDCHAIN8 ADDCHAIN8, 32)

}  // namespace

void registerMachineLimits() {
  if (!kernelPathSupported(KernelPath::kAvx2)) return;
  benchmark::RegisterBenchmark("limit/sqrt_ymm", sqrtYmm)->UseRealTime();
  benchmark::RegisterBenchmark("limit/div_ymm", divYmm)->UseRealTime();
  benchmark::RegisterBenchmark("limit/sqrt_div_pair_ymm", sqrtDivPairYmm)->UseRealTime();
  benchmark::RegisterBenchmark("limit/mul_ymm", mulYmm)->UseRealTime();
  benchmark::RegisterBenchmark("limit/add_ymm", addYmm)->UseRealTime();
  benchmark::RegisterBenchmark("limit/add_latency", addLatency)->UseRealTime();
}
#else
void registerMachineLimits() {}
#endif
