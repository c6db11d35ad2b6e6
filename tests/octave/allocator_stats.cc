// Test-only native Octave function: the session's allocator statistics (glibc's mallinfo2), its resident memory, its ranges under huge-page advice, and the data blocks of given arrays, for test_memory.m.
//
//   s = allocator_stats ()   fields arena, hblks, hblkhd, uordblks, fordblks
//                            (mallinfo2), rss (bytes, /proc/self/statm) and
//                            advised (K-by-2 [start, end) of every mapping
//                            with the "hg" flag in /proc/self/smaps).
//   r = allocator_stats ('blocks', A, B, ...)   the [start, end) of each full
//                            complex array's data block, one row each.
//   m = allocator_stats ('mapped', bytes)       whether malloc serves a block of
//                            that many bytes more than its heap has free from
//                            a mapping of its own (the count of mapped blocks
//                            rises while it is held).
//   t = allocator_stats ('trims')    whether small blocks that grow the heap by
//                            96 MiB, allocated and freed, are given back to
//                            the system (the heap shrinks by at least 64 MiB,
//                            glibc's largest default trim threshold).
// Addresses are below 2^53, so doubles hold them exactly.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <octave/oct.h>
#include <octave/ov-struct.h>

namespace {

Matrix adviceRanges() {
  std::vector<double> ranges;
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  double start = 0, end = 0;
  while (std::getline(smaps, line)) {
    const std::string first = line.substr(0, line.find(' '));
    const size_t dash = first.find('-');
    if (dash != std::string::npos && first.find_first_not_of("0123456789abcdef-") == std::string::npos) {
      start = double(std::stoull(first.substr(0, dash), nullptr, 16));
      end = double(std::stoull(first.substr(dash + 1), nullptr, 16));
    } else if (line.rfind("VmFlags:", 0) == 0) {
      std::istringstream flags(line.substr(8));
      std::string flag;
      while (flags >> flag) {
        if (flag == "hg") {
          ranges.push_back(start);
          ranges.push_back(end);
        }
      }
    }
  }
  Matrix result(ranges.size() / 2, 2);
  for (size_t k = 0; k < ranges.size() / 2; ++k) {
    result(k, 0) = ranges[2 * k];
    result(k, 1) = ranges[2 * k + 1];
  }
  return result;
}

double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  statm >> size >> resident;
  return resident * double(sysconf(_SC_PAGESIZE));
}

}  // namespace

DEFUN_DLD(allocator_stats, args, , "allocator_stats: test-only allocator statistics (tests/octave/allocator_stats.cc)") {
  if (args.length() >= 1 && args(0).is_string() && args(0).string_value() == "blocks") {
    Matrix blocks(args.length() - 1, 2);
    for (int j = 1; j < args.length(); ++j) {
      const ComplexNDArray array = args(j).complex_array_value();
      const double start = double(reinterpret_cast<uintptr_t>(array.data()));
      blocks(j - 1, 0) = start;
      blocks(j - 1, 1) = start + double(array.numel()) * sizeof(Complex);
    }
    return octave_value(blocks);
  }
  if (args.length() == 2 && args(0).is_string() && args(0).string_value() == "mapped") {
    const size_t bytes = mallinfo2().fordblks + size_t(args(1).double_value());
    const size_t before = mallinfo2().hblks;
    // Through a volatile pointer, so that the compiler keeps the pair.
    void* volatile block = std::malloc(bytes);
    const size_t held = mallinfo2().hblks;
    std::free(block);
    return octave_value(block != nullptr && held == before + 1);
  }
  if (args.length() == 1 && args(0).is_string() && args(0).string_value() == "trims") {
    // Until the heap has grown by 96 MiB: the free chunks inside it are used first.
    std::vector<void*> blocks;
    blocks.reserve(size_t(1) << 20);
    const size_t start = mallinfo2().arena;
    while (blocks.size() < blocks.capacity() && (blocks.size() % 1024 != 0 || mallinfo2().arena < start + (size_t(96) << 20))) {
      blocks.push_back(std::malloc(1000));
    }
    const size_t peak = mallinfo2().arena;
    // In allocation order: the first few go to the per-thread cache, below the rest.
    for (void* block : blocks) std::free(block);
    return octave_value(mallinfo2().arena + (size_t(64) << 20) <= peak);
  }
  const struct mallinfo2 info = mallinfo2();
  octave_scalar_map s;
  s.assign("arena", double(info.arena));
  s.assign("hblks", double(info.hblks));
  s.assign("hblkhd", double(info.hblkhd));
  s.assign("uordblks", double(info.uordblks));
  s.assign("fordblks", double(info.fordblks));
  s.assign("rss", residentBytes());
  s.assign("advised", adviceRanges());
  return octave_value(s);
}
