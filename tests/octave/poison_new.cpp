// Preloaded into Octave by untouched_native.sh: every form of operator new hands out its block filled with the poison byte 0xa5 (each double 0xa5a5a5a5a5a5a5a5), so that an element nobody has written still holds it; operator delete frees with free().
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr unsigned char kPoison = 0xa5;

// Returns null on failure and leaves it to the caller whether that becomes an exception. An
// alignment of 0 means no special request and takes the malloc branch.
void* poisoned(std::size_t bytes, std::size_t alignment) {
  void* block = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    // malloc(0) may return null, which poisonedOrThrow would report as out of memory, so an empty
    // request takes one byte.
    block = std::malloc(bytes != 0 ? bytes : 1);
  } else {
    // aligned_alloc needs a size that is a multiple of the alignment.
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    // For 100 bytes aligned to 64, rounded is 163 / 64 * 64 = 128; zero bytes round to 0 and get
    // one whole alignment unit instead.
    block = std::aligned_alloc(alignment, rounded != 0 ? rounded : alignment);
  }
  // Only the bytes asked for are filled, not the padding added by rounding.
  if (block != nullptr) std::memset(block, kPoison, bytes);
  return block;
}

void* poisonedOrThrow(std::size_t bytes, std::size_t alignment) {
  void* block = poisoned(bytes, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
}  // namespace

void* operator new(std::size_t bytes) { return poisonedOrThrow(bytes, 0); }
void* operator new[](std::size_t bytes) { return poisonedOrThrow(bytes, 0); }
// The nothrow forms skip poisonedOrThrow, since an exception leaving a noexcept function would end
// the process.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return poisoned(bytes, 0); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return poisoned(bytes, 0); }
void* operator new(std::size_t bytes, std::align_val_t a) { return poisonedOrThrow(bytes, std::size_t(a)); }
void* operator new[](std::size_t bytes, std::align_val_t a) { return poisonedOrThrow(bytes, std::size_t(a)); }
void* operator new(std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return poisoned(bytes, std::size_t(a));
}
void* operator new[](std::size_t bytes, std::align_val_t a, const std::nothrow_t&) noexcept {
  return poisoned(bytes, std::size_t(a));
}

// Blocks from malloc and aligned_alloc are both released by free, so every form below can ignore
// its size and alignment arguments.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { std::free(block); }
