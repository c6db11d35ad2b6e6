// The Mach-O bundle loader (macho_load.h): parses the load commands, maps the segments, applies the rebase and bind opcodes, protects the pages and walks the export trie.
//
// Why a damaged file cannot make it read or write outside what it owns:
// - every field is read from a command whose size was checked against the
//   load commands' extent, which was checked against the file (readCommands);
// - every segment's file range lies in the file, its memory range in one
//   mapping of at most 1 GiB, no two overlap (readSegment, mapSegments);
// - every opcode stream and the export trie are byte ranges inside the file,
//   read through Stream, whose every read checks what is left;
// - every fixup writes 8 bytes checked to lie inside its segment
//   (pointerSlot), and repeated fixups advance by at least 8 bytes and at
//   most the largest span (stepOf), so every loop ends at a segment's end;
// - the export walk follows only non-empty edges that match the name, so it
//   ends within the name's length; an export's offset must lie in the
//   mapping.
// loader_test fails without them: its truncated copies (every length of a
// bundle's first 4 KiB, then every 61st) reach each range check, its damaged
// copies the opcode and trie reads, its header table the kind and CPU checks;
// its hand-made bundles give every rebase and bind opcode with the exact
// slots it must fix, slots that straddle a segment's end, exports beyond
// the mapping and arm64e headers.
#include "tests/macos/macho_load.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/macos/macho_host.h"
#include "tests/support/api_form.h"

// Turns a bundle file into a mapped, bound image behind an opaque handle that machoOpen returns,
// machoSymbol queries and machoClose destroys. The file's bytes pass through header and command
// checks into a table of segments and byte ranges, which then drive the mapping, the rebases and
// three bind passes over the same memory. The order is fixed: slots can be patched only while the
// pages are still writable, and the bundle's own code can be called only after its pages have
// become executable. One Error object travels through all the steps, and one Image owns what must
// outlive the load, so a failure at any step is undone by deleting it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "Mach-O files for x86_64 and arm64 are little-endian");

namespace {

// Values of Apple's mach-o/loader.h and mach-o/fixup-chains.h, written out
// here: there are no macOS headers on Linux.
constexpr uint32_t kMagic64 = 0xfeedfacfu, kCigam64 = 0xcffaedfeu, kMagic32 = 0xfeedfaceu, kCigam32 = 0xcefaedfeu;
// Fat headers are stored big-endian, so the bytes ca fe ba be read as a little-endian word give
// 0xbebafeca. Both byte orders are listed so that either is reported as a fat file and not as an
// unknown one.
constexpr uint32_t kFatMagic = 0xcafebabeu, kFatCigam = 0xbebafecau, kFatMagic64 = 0xcafebabfu,
                   kFatCigam64 = 0xbfbafecau;
constexpr uint32_t kCpuTypeX86_64 = 0x01000007u, kCpuTypeArm64 = 0x0100000cu;
constexpr uint32_t kCpuSubtypeArm64e = 2;
constexpr uint32_t kFileTypeBundle = 8;
constexpr uint32_t kRequiredByDyld = 0x80000000u;
constexpr uint32_t kLcSegment = 0x1, kLcSegment64 = 0x19, kLcLoadDylib = 0xc, kLcLazyLoadDylib = 0x20,
                   kLcLoadWeakDylib = 0x18 | kRequiredByDyld, kLcReexportDylib = 0x1f | kRequiredByDyld,
                   kLcLoadUpwardDylib = 0x23 | kRequiredByDyld, kLcDyldInfo = 0x22,
                   kLcDyldInfoOnly = 0x22 | kRequiredByDyld, kLcRpath = 0x1c | kRequiredByDyld,
                   kLcDyldExportsTrie = 0x33 | kRequiredByDyld, kLcDyldChainedFixups = 0x34 | kRequiredByDyld;
// The smallest size each command must have before its fields are read at fixed offsets. Reading a
// new field past one of these sizes needs the matching constant raised as well.
constexpr size_t kHeaderSize = 32, kSegmentCommandSize = 72, kSectionSize = 80, kDylibCommandSize = 24,
                 kDyldInfoCommandSize = 48, kLinkeditDataCommandSize = 16;
constexpr uint32_t kSgReadOnly = 0x10;  // made read-only once the fixups are applied
// Section types that readSegment refuses: each asks for work at load or unload time that this
// loader does not do.
constexpr uint32_t kSectionTypeMask = 0xff, kModInitFuncPointers = 0x9, kModTermFuncPointers = 0xa,
                   kThreadLocalFirst = 0x11, kThreadLocalLast = 0x15, kInitFuncOffsets = 0x16;
constexpr uint32_t kVmProtRead = 1, kVmProtWrite = 2, kVmProtExecute = 4;

// An opcode byte carries the operation in its high four bits and a small operand in the low four:
// 0x23 is operation 0x20 (set segment and offset) with segment 3.
constexpr uint8_t kOpcodeMask = 0xf0, kImmediateMask = 0x0f;
constexpr uint8_t kRebaseDone = 0x00, kRebaseSetTypeImm = 0x10, kRebaseSetSegmentAndOffsetUleb = 0x20,
                  kRebaseAddAddrUleb = 0x30, kRebaseAddAddrImmScaled = 0x40, kRebaseDoRebaseImmTimes = 0x50,
                  kRebaseDoRebaseUlebTimes = 0x60, kRebaseDoRebaseAddAddrUleb = 0x70,
                  kRebaseDoRebaseUlebTimesSkippingUleb = 0x80;
constexpr uint8_t kBindDone = 0x00, kBindSetDylibOrdinalImm = 0x10, kBindSetDylibOrdinalUleb = 0x20,
                  kBindSetDylibSpecialImm = 0x30, kBindSetSymbolTrailingFlagsImm = 0x40, kBindSetTypeImm = 0x50,
                  kBindSetAddendSleb = 0x60, kBindSetSegmentAndOffsetUleb = 0x70, kBindAddAddrUleb = 0x80,
                  kBindDoBind = 0x90, kBindDoBindAddAddrUleb = 0xa0, kBindDoBindAddAddrImmScaled = 0xb0,
                  kBindDoBindUlebTimesSkippingUleb = 0xc0, kBindThreaded = 0xd0;
constexpr uint8_t kFixupTypePointer = 1;
constexpr uint8_t kBindWeakImport = 0x1, kBindNonWeakDefinition = 0x8;
// Special values of a bind's library ordinal. Positive ordinals count the bundle's library
// commands from 1, so zero and the negatives are free for these meanings.
constexpr int64_t kOrdinalSelf = 0, kOrdinalMainExecutable = -1, kOrdinalFlatLookup = -2, kOrdinalWeakLookup = -3;
constexpr uint64_t kExportKindMask = 0x3, kExportKindRegular = 0, kExportKindAbsolute = 2, kExportReexport = 0x8,
                   kExportStubAndResolver = 0x10;

// Bundles are small; anything larger is not one of ours.
constexpr uint64_t kLargestFile = uint64_t(1) << 30, kLargestSpan = uint64_t(1) << 30;
constexpr uint64_t kPointerSize = 8;

// The first message wins: later failures are consequences.
class Error {
 public:
  // The text starts empty, so a successful load leaves an empty message. A size of 0 is accepted
  // and means nothing is ever written to the buffer.
  Error(char* text, size_t size) : text_(text), size_(size) {
    if (size_ != 0) text_[0] = '\0';
  }
  // Returns false in every case, so a bool function can record a message and give up in one
  // statement: return error.fail(...). In the format attribute, argument 1 is the hidden this
  // pointer, which makes the format string number 2.
  __attribute__((format(printf, 2, 3))) bool fail(const char* format, ...) {
    if (!failed_ && size_ != 0) {
      va_list arguments;
      va_start(arguments, format);
      vsnprintf(text_, size_, format, arguments);
      va_end(arguments);
    }
    failed_ = true;
    return false;
  }

 private:
  char* text_;
  size_t size_;
  bool failed_ = false;
};

// A byte range read front to back; every read checks what is left.
struct Stream {
  const uint8_t* at;
  const uint8_t* end;

  bool empty() const { return at >= end; }
  bool byte(uint8_t* value) {
    if (at >= end) return false;
    *value = *at++;
    return true;
  }
  // Unsigned LEB128: seven bits per byte, lowest group first, with the top bit set on every byte
  // but the last. The bytes 0x90 0x01 give 0x10 + (1 << 7) = 144. The tenth byte sits at shift 63,
  // where only its lowest bit still fits, and an eleventh byte is refused. The output is written
  // only on success.
  bool uleb(uint64_t* value) {
    uint64_t result = 0;
    for (unsigned shift = 0;; shift += 7) {
      uint8_t b;
      if (!byte(&b)) return false;
      // Bits beyond 64 would be dropped silently: refuse them.
      if (shift >= 64 || (shift == 63 && (b & 0x7e) != 0)) return false;
      result |= uint64_t(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
    *value = result;
    return true;
  }
  // Signed LEB128: the same groups of seven bits, but bit 0x40 of the last byte is the sign and is
  // copied into all higher bits. The single byte 0x78 leaves shift at 7 with the sign bit set, so
  // the ones above it make the result -8.
  bool sleb(int64_t* value) {
    uint64_t result = 0;
    unsigned shift = 0;
    uint8_t b;
    do {
      if (!byte(&b) || shift >= 64) return false;
      result |= uint64_t(b & 0x7f) << shift;
      shift += 7;
    } while (b & 0x80);
    // After ten bytes shift is 70 and the value already fills all 64 bits. Shifting a 64-bit value
    // by that much would be undefined, hence the test before the sign is extended.
    if (shift < 64 && (b & 0x40)) result |= ~uint64_t(0) << shift;
    *value = int64_t(result);
    return true;
  }
  // A NUL-terminated string that ends inside the stream.
  bool cstring(const char** text) {
    const void* nul = std::memchr(at, 0, size_t(end - at));
    if (at >= end || nul == nullptr) return false;
    *text = reinterpret_cast<const char*>(at);
    at = static_cast<const uint8_t*>(nul) + 1;
    return true;
  }
  // Compares the count with the bytes left and does not form at + count first, since a count taken
  // from the file could carry the pointer past the buffer.
  bool skip(uint64_t count) {
    if (count > uint64_t(end - at)) return false;
    at += count;
    return true;
  }
};

// Little-endian fields of a command at a checked offset.
uint32_t u32(const uint8_t* p) {
  // Copied with memcpy because a field in the file buffer need not be aligned for its type. No
  // byte swap is needed, as the static_assert above admits only little-endian hosts.
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// [offset, offset + size) lies within a whole of `total` bytes (no overflow).
bool within(uint64_t offset, uint64_t size, uint64_t total) { return offset <= total && size <= total - offset; }

// Rounds up to a multiple of page: 0x4001 with 0x4000-byte pages becomes 0x8000, and an exact
// multiple stays as it is. The addition cannot overflow for the sizes passed in, because
// readSegment has limited them to 1 GiB.
uint64_t roundUp(uint64_t value, uint64_t page) { return (value + page - 1) / page * page; }

struct Segment {
  std::string name;
  uint64_t vmaddr, vmsize, fileoff, filesize;
  uint32_t initprot, flags;
};

// The zero defaults stand for a table the file does not have. streamOf turns them into an empty
// stream, so the passes over it do nothing.
struct Range {
  uint32_t offset = 0, size = 0;
};

// What readCommands gathers from the load commands. Segments keep their file order, because the
// rebase and bind opcodes refer to them by index. The ranges have been checked against the file
// and are offsets into its buffer, so they are of use only while that buffer exists.
struct Commands {
  std::vector<Segment> segments;
  std::vector<std::string> dylibs;  // install names, in ordinal order (ordinal 1 first)
  bool haveDyldInfo = false;
  Range rebase, bind, weakBind, lazyBind, exports;
};

// The loaded bundle, and the object behind the public handle. It keeps its own copies of the
// segments and the export trie, since the file buffer is gone once load returns. It owns the
// mapping and the library handles, so it must not be copied: two destructors would unmap the same
// memory.
struct Image {
  uint8_t* map = nullptr;
  size_t mapSize = 0;
  uint64_t lowest = 0;  // vmaddr of the mapping's first byte
  uint64_t header = 0;  // vmaddr of the Mach-O header (the segment at file offset 0)
  std::vector<Segment> segments;
  std::vector<uint8_t> exportTrie;
  void* system[2] = {nullptr, nullptr};

  // Translates an address as linked into one in this process. It does no range check: the caller
  // must pass an address inside the mapping, which holds for every segment of non-zero size once
  // mapSegments has succeeded.
  uint8_t* at(uint64_t vmaddr) const { return map + (vmaddr - lowest); }
  // Also runs on an image whose load failed halfway, where map may still be null because nothing
  // was mapped yet.
  ~Image() {
    if (map != nullptr) munmap(map, mapSize);
    macho::closeSystemLibraries(system);
  }
};

const char* cpuName(uint32_t type, uint32_t subtype) {
  switch (type) {
    case kCpuTypeX86_64:
      return "x86_64";
    case kCpuTypeArm64:
      // Only the low byte of the subtype names the variant; the upper bits carry flags. A subtype
      // of 0x80000002 is therefore still arm64e.
      return (subtype & 0xff) == kCpuSubtypeArm64e ? "arm64e" : "arm64";
    case 7:
      return "i386";
    case 12:
      return "arm";
    case 0x0200000cu:
      return "arm64_32";
    case 18:
      return "ppc";
    case 0x01000012u:
      return "ppc64";
    default:
      return "an unknown CPU type";
  }
}

const char* fileTypeName(uint32_t type) {
  static const char* const names[] = {
      "?",          "MH_OBJECT (an object file)", "MH_EXECUTE (an executable)", "MH_FVMLIB",
      "MH_CORE",    "MH_PRELOAD",                 "MH_DYLIB (a dynamic library)", "MH_DYLINKER",
      "MH_BUNDLE",  "MH_DYLIB_STUB",              "MH_DSYM (debug symbols)",      "MH_KEXT_BUNDLE",
      "MH_FILESET",
  };
  return type < sizeof names / sizeof names[0] ? names[type] : "an unknown file type";
}

// Decides where resolve looks up an import: names under these paths go to systemSymbol, all others
// to processSymbol. rfind with position 0 can match only at the start of the string, so it is a
// prefix test.
bool isSystemLibrary(const std::string& installName) {
  return installName == "/usr/lib/libSystem.B.dylib" || installName.rfind("/usr/lib/system/", 0) == 0;
}

bool readFile(const char* path, std::vector<uint8_t>* bytes, Error& error) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error.fail("cannot open %s: %s", path, strerror(errno));
  struct stat st;
  // Only a regular file has an st_size that tells how many bytes to read, which the buffer and the
  // loop below depend on.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) {
    close(fd);
    return error.fail("%s is not a regular file", path);
  }
  if (uint64_t(st.st_size) > kLargestFile) {
    close(fd);
    return error.fail("%s is %lld bytes, more than a bundle can be", path, static_cast<long long>(st.st_size));
  }
  bytes->resize(size_t(st.st_size));
  size_t done = 0;
  // read may return fewer bytes than asked for, so the loop goes on until the buffer is full. A
  // return of 0 means the file became shorter after fstat; it counts as a failure, since the loop
  // would otherwise never end.
  while (done < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
    if (n <= 0) {
      close(fd);
      return error.fail("cannot read %s", path);
    }
    done += size_t(n);
  }
  close(fd);
  return true;
}

// The magic number and header fields: a thin 64-bit little-endian bundle for
// this processor.
bool checkHeader(const std::vector<uint8_t>& file, Error& error) {
  const size_t size = file.size();
  if (size < 4) return error.fail("the file is %zu bytes, too short for a Mach-O header", size);
  const uint8_t* p = file.data();
  const uint32_t magic = u32(p);
  // Checks for the other well-known kinds of file come before the general rejection, so that the
  // message says what the file is. Only the first four bytes may be read up to here; the full
  // header size is checked before the fields further on.
  if (p[0] == 0x7f && p[1] == 'E' && p[2] == 'L' && p[3] == 'F') return error.fail("an ELF file, not Mach-O");
  if (magic == kFatMagic || magic == kFatCigam || magic == kFatMagic64 || magic == kFatCigam64)
    return error.fail("a universal (fat) file; only thin Mach-O bundles are loaded");
  if (magic == kMagic32 || magic == kCigam32) return error.fail("a 32-bit Mach-O file; only 64-bit bundles are loaded");
  if (magic == kCigam64) return error.fail("a big-endian Mach-O file");
  if (magic != kMagic64)
    return error.fail("not a Mach-O file (starts with %02x %02x %02x %02x)", p[0], p[1], p[2], p[3]);
  if (size < kHeaderSize) return error.fail("the file is %zu bytes, shorter than a 64-bit Mach-O header", size);
  const uint32_t cpuType = u32(p + 4), cpuSubtype = u32(p + 8), fileType = u32(p + 12);
  if (fileType != kFileTypeBundle) return error.fail("an %s, not an MH_BUNDLE", fileTypeName(fileType));
  const uint32_t host = macho::hostCpuType();
  // arm64e has the same CPU type as arm64, so comparing CPU types alone would let it through; the
  // subtype has to be examined separately.
  const bool arm64e = cpuType == kCpuTypeArm64 && (cpuSubtype & 0xff) == kCpuSubtypeArm64e;
  if (cpuType != host || arm64e) {
    return error.fail("a bundle for %s (CPU type 0x%08x, subtype 0x%08x); this process runs %s",
                      cpuName(cpuType, cpuSubtype), cpuType, cpuSubtype, cpuName(host, 0));
  }
  return true;
}

bool readSegment(const uint8_t* command, uint32_t commandSize, uint64_t fileSize, Commands* out, Error& error) {
  if (commandSize < kSegmentCommandSize) return error.fail("LC_SEGMENT_64 of %u bytes is too short", commandSize);
  Segment s;
  // The name field is 16 bytes and has no terminating NUL when all of them are used. The 17th,
  // zeroed byte guarantees one.
  char name[17] = {};
  std::memcpy(name, command + 8, 16);
  s.name = name;
  s.vmaddr = u64(command + 24);
  s.vmsize = u64(command + 32);
  s.fileoff = u64(command + 40);
  s.filesize = u64(command + 48);
  s.initprot = u32(command + 60);
  s.flags = u32(command + 68);
  const uint32_t sections = u32(command + 64);
  const char* n = s.name.c_str();
  if (!within(s.fileoff, s.filesize, fileSize))
    return error.fail("segment %s (file offset %llu, %llu bytes) extends past the end of the file (%llu bytes)", n,
                      static_cast<unsigned long long>(s.fileoff), static_cast<unsigned long long>(s.filesize),
                      static_cast<unsigned long long>(fileSize));
  // mapSegments copies filesize bytes into a region reserved for vmsize, so a larger filesize
  // would write over what follows. The opposite case is normal: the remaining memory stays zero.
  if (s.filesize > s.vmsize) return error.fail("segment %s has more file bytes than memory", n);
  // Limiting both address and size to 1 GiB keeps every later sum of the two far below 64-bit
  // overflow, so mapSegments can add them without further checks.
  if (s.vmsize > kLargestSpan || s.vmaddr > kLargestSpan)
    return error.fail("segment %s lies beyond the %llu bytes a bundle may span", n,
                      static_cast<unsigned long long>(kLargestSpan));
  if ((s.initprot & ~(kVmProtRead | kVmProtWrite | kVmProtExecute)) != 0)
    return error.fail("segment %s has unknown protections 0x%x", n, s.initprot);
  // Divides the space left in the command by the section size and so avoids multiplying a count
  // taken from the file. A command of 232 bytes has 160 left after the fixed part, room for two
  // sections. The subtraction cannot wrap, as the minimum size was checked at the top.
  if (uint64_t(sections) > (commandSize - kSegmentCommandSize) / kSectionSize)
    return error.fail("segment %s lists %u sections that do not fit its command", n, sections);
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* section = command + kSegmentCommandSize + size_t(i) * kSectionSize;
    char sectionName[17] = {};
    std::memcpy(sectionName, section, 16);
    const uint64_t addr = u64(section + 32), size = u64(section + 40);
    const uint32_t type = u32(section + 64) & kSectionTypeMask;
    // The comparison must come first: the subtraction is unsigned, and an address below the
    // segment would turn into a huge offset.
    if (addr < s.vmaddr || !within(addr - s.vmaddr, size, s.vmsize))
      return error.fail("section %s,%s lies outside its segment", n, sectionName);
    if (type >= kThreadLocalFirst && type <= kThreadLocalLast)
      return error.fail("section %s,%s holds thread-local variables, which this loader does not set up", n,
                        sectionName);
    // Refused because a bundle whose initializers were skipped would run with its globals not set
    // up. An empty section of these types has nothing to run and is accepted.
    if ((type == kModInitFuncPointers || type == kModTermFuncPointers || type == kInitFuncOffsets) && size != 0)
      return error.fail("section %s,%s lists initializers or terminators, which this loader does not run", n,
                        sectionName);
  }
  out->segments.push_back(std::move(s));
  return true;
}

bool readRange(const uint8_t* field, uint64_t fileSize, const char* what, Range* range, Error& error) {
  range->offset = u32(field);
  range->size = u32(field + 4);
  if (!within(range->offset, range->size, fileSize))
    return error.fail("%s (offset %u, %u bytes) extends past the end of the file", what, range->offset, range->size);
  return true;
}

// Walks the command list once, checking each command's size before reading its fields. Needs a
// file that checkHeader has accepted, since the count and total size are read from the header
// without another length check.
bool readCommands(const std::vector<uint8_t>& file, Commands* out, Error& error) {
  const uint8_t* p = file.data();
  const uint32_t count = u32(p + 16), totalSize = u32(p + 20);
  if (!within(kHeaderSize, totalSize, file.size()))
    return error.fail("the load commands (%u bytes) extend past the end of the file", totalSize);
  bool haveExportTrie = false;
  size_t offset = kHeaderSize;
  const size_t end = kHeaderSize + totalSize;
  for (uint32_t i = 0; i < count; ++i) {
    // offset never passes end, because each size was held to the bytes remaining, so the
    // subtraction cannot wrap. Eight bytes are needed to read a command's type and size.
    if (end - offset < 8) return error.fail("load command %u of %u lies past the commands' %u bytes", i + 1, count, totalSize);
    const uint8_t* command = p + offset;
    const uint32_t cmd = u32(command), size = u32(command + 4);
    // A size of at least 8 makes every round move forward, and multiples of 8 keep the following
    // commands aligned as the 64-bit format requires.
    if (size < 8 || size % 8 != 0 || size > end - offset)
      return error.fail("load command %u (0x%x) has a bad size %u", i + 1, cmd, size);
    switch (cmd) {
      case kLcSegment64:
        if (!readSegment(command, size, file.size(), out, error)) return false;
        break;
      case kLcSegment:
        return error.fail("a 32-bit segment command in a 64-bit file");
      case kLcLoadDylib:
      case kLcLoadWeakDylib:
      case kLcReexportDylib:
      case kLcLazyLoadDylib:
      // All five kinds of library command add to the same list, because bind ordinals count them
      // together: the third such command in the file is ordinal 3, whatever its kind. Leaving one
      // out would shift every later ordinal to the wrong library.
      case kLcLoadUpwardDylib: {
        if (size < kDylibCommandSize) return error.fail("a library command of %u bytes is too short", size);
        const uint32_t nameOffset = u32(command + 8);
        // The search for the terminating NUL stays inside this command, so the name cannot run on
        // into the next one. The offset must also lie beyond the fixed fields.
        const void* nul = nameOffset < size ? std::memchr(command + nameOffset, 0, size - nameOffset) : nullptr;
        if (nameOffset < kDylibCommandSize || nul == nullptr)
          return error.fail("library command %u has no terminated name", i + 1);
        out->dylibs.emplace_back(reinterpret_cast<const char*>(command + nameOffset));
        break;
      }
      case kLcDyldInfo:
      case kLcDyldInfoOnly:
        if (size < kDyldInfoCommandSize) return error.fail("LC_DYLD_INFO of %u bytes is too short", size);
        if (!readRange(command + 8, file.size(), "the rebase opcodes", &out->rebase, error) ||
            !readRange(command + 16, file.size(), "the bind opcodes", &out->bind, error) ||
            !readRange(command + 24, file.size(), "the weak-bind opcodes", &out->weakBind, error) ||
            !readRange(command + 32, file.size(), "the lazy-bind opcodes", &out->lazyBind, error))
          return false;
        // A separate export trie command takes precedence in either order: if it came first, this
        // range is not read; if it comes later, it overwrites what was stored here.
        if (!haveExportTrie && !readRange(command + 40, file.size(), "the export trie", &out->exports, error))
          return false;
        out->haveDyldInfo = true;
        break;
      case kLcDyldExportsTrie:
        if (size < kLinkeditDataCommandSize) return error.fail("LC_DYLD_EXPORTS_TRIE of %u bytes is too short", size);
        if (!readRange(command + 8, file.size(), "the export trie", &out->exports, error)) return false;
        haveExportTrie = true;
        break;
      case kLcDyldChainedFixups:
        return error.fail("the bundle uses chained fixups (LC_DYLD_CHAINED_FIXUPS); this loader applies "
                          "LC_DYLD_INFO opcodes only");
      // Run paths carry the bit that makes a command mandatory, so without this case the default
      // branch would refuse the bundle. They can be passed over because no library is searched for
      // by path here: imports are looked up by symbol name.
      case kLcRpath:
        break;
      default:
        // dyld refuses a file with a command it must understand and does not.
        if (cmd & kRequiredByDyld)
          return error.fail("load command 0x%08x is required by dyld and unknown to this loader", cmd);
        break;
    }
    offset += size;
  }
  if (!out->haveDyldInfo) return error.fail("no LC_DYLD_INFO or LC_DYLD_INFO_ONLY: no rebase and bind opcodes");
  return true;
}

// Places the segments: page-aligned, not overlapping, one of them holding
// the header at file offset 0; then maps and fills them.
bool mapSegments(const std::vector<uint8_t>& file, Image* image, Error& error) {
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  // Pointers are sorted, not image->segments itself, because opcodes name segments by their
  // position in the file. Segments of size zero are left out of the mapping but keep their place
  // in that numbering.
  std::vector<const Segment*> mapped;
  bool haveHeader = false;
  for (const Segment& s : image->segments) {
    if (s.vmsize == 0) continue;
    // mprotect works on whole pages, so each segment must begin on one. An address of 0x4000 suits
    // both 4 KiB and 16 KiB pages, while 0x1000 suits only the former.
    if (s.vmaddr % page != 0)
      return error.fail("segment %s at 0x%llx is not aligned to this system's %llu-byte pages", s.name.c_str(),
                        static_cast<unsigned long long>(s.vmaddr), static_cast<unsigned long long>(page));
    // The header's address matters because export values count from it, not from the lowest
    // segment.
    if (s.fileoff == 0 && s.filesize >= kHeaderSize) {
      image->header = s.vmaddr;
      haveHeader = true;
    }
    mapped.push_back(&s);
  }
  if (mapped.empty()) return error.fail("no segment to map");
  if (!haveHeader) return error.fail("no segment maps the Mach-O header");
  std::sort(mapped.begin(), mapped.end(), [](const Segment* a, const Segment* b) { return a->vmaddr < b->vmaddr; });
  for (size_t i = 1; i < mapped.size(); ++i) {
    if (mapped[i - 1]->vmaddr + roundUp(mapped[i - 1]->vmsize, page) > mapped[i]->vmaddr)
      return error.fail("segments %s and %s overlap", mapped[i - 1]->name.c_str(), mapped[i]->name.c_str());
  }
  image->lowest = mapped.front()->vmaddr;
  const uint64_t span = mapped.back()->vmaddr + roundUp(mapped.back()->vmsize, page) - image->lowest;
  if (span > kLargestSpan) return error.fail("the segments span more than a bundle can");
  // One anonymous mapping for the whole span keeps the distances between segments as linked, which
  // code addressing its data relative to itself relies on. Anonymous pages start zeroed, so memory
  // beyond a segment's file bytes needs no clearing. It is writable for now; protectSegments sets
  // the final access.
  void* map = mmap(nullptr, size_t(span), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return error.fail("cannot map %llu bytes: %s", static_cast<unsigned long long>(span), strerror(errno));
  image->map = static_cast<uint8_t*>(map);
  image->mapSize = size_t(span);
  for (const Segment* s : mapped) std::memcpy(image->at(s->vmaddr), file.data() + s->fileoff, size_t(s->filesize));
  return true;
}

// Needs a range that readRange has accepted or the default empty one, as nothing is checked here.
// The stream points into file and must not outlive it.
Stream streamOf(const std::vector<uint8_t>& file, const Range& range) {
  return Stream{file.data() + range.offset, file.data() + range.offset + range.size};
}

// The 8 bytes at offset in segment index, when they lie inside it.
uint8_t* pointerSlot(const Image& image, int64_t segment, uint64_t offset, const char* what, Error& error) {
  if (segment < 0 || uint64_t(segment) >= image.segments.size()) {
    error.fail("%s names segment %lld of %zu", what, static_cast<long long>(segment), image.segments.size());
    return nullptr;
  }
  const Segment& s = image.segments[size_t(segment)];
  if (!within(offset, kPointerSize, s.vmsize)) {
    error.fail("%s at offset 0x%llx lies outside segment %s (0x%llx bytes)", what,
               static_cast<unsigned long long>(offset), s.name.c_str(), static_cast<unsigned long long>(s.vmsize));
    return nullptr;
  }
  return image.at(s.vmaddr + offset);
}

// The step of a repeated fixup: the pointer plus a skip that keeps it in the
// image (a huge skip could wrap the offset back onto itself forever).
bool stepOf(uint64_t skip, uint64_t* step, const char* what, Error& error) {
  if (skip > kLargestSpan) return error.fail("%s skips 0x%llx bytes", what, static_cast<unsigned long long>(skip));
  *step = skip + kPointerSize;
  return true;
}

// Runs the rebase opcodes as a small state machine: type, segment and offset persist from one
// opcode to the next, and each rebase adds the slide to the pointer stored at the current slot. A
// slot named twice would be shifted twice.
bool applyRebases(const std::vector<uint8_t>& file, const Range& range, Image* image, Error& error) {
  Stream s = streamOf(file, range);
  // The distance from linked to real addresses, in arithmetic modulo 2^64. With the map at
  // 0x7f0000000000 and lowest at 0x1000, a stored pointer 0x5010 becomes 0x7f0000004010, which is
  // 0x4010 bytes into the mapping.
  const uint64_t slide = uint64_t(reinterpret_cast<uintptr_t>(image->map)) - image->lowest;
  uint8_t type = 0;
  // No segment is chosen at the start, so a rebase that comes before the opcode selecting one is
  // refused by pointerSlot.
  int64_t segment = -1;
  uint64_t offset = 0;
  auto rebase = [&]() {
    if (type != kFixupTypePointer) return error.fail("rebase of type %u; only pointers are supported", type);
    uint8_t* slot = pointerSlot(*image, segment, offset, "a rebase", error);
    if (slot == nullptr) return false;
    uint64_t value;
    std::memcpy(&value, slot, sizeof value);
    value += slide;
    std::memcpy(slot, &value, sizeof value);
    return true;
  };
  auto truncated = [&]() { return error.fail("the rebase opcodes end inside an operand"); };
  while (!s.empty()) {
    uint8_t b;
    s.byte(&b);
    const uint8_t immediate = b & kImmediateMask;
    uint64_t count = 0, skip = 0, step = 0;
    switch (b & kOpcodeMask) {
      case kRebaseDone:
        return true;
      case kRebaseSetTypeImm:
        type = immediate;
        break;
      case kRebaseSetSegmentAndOffsetUleb:
        segment = immediate;
        if (!s.uleb(&offset)) return truncated();
        break;
      case kRebaseAddAddrUleb:
        if (!s.uleb(&skip)) return truncated();
        // The addition may wrap, which lets a very large operand stand for a step backwards. The
        // result is not checked until a rebase uses it, in pointerSlot.
        offset += skip;
        break;
      case kRebaseAddAddrImmScaled:
        offset += immediate * kPointerSize;
        break;
      case kRebaseDoRebaseImmTimes:
      case kRebaseDoRebaseUlebTimes:
        count = immediate;
        if ((b & kOpcodeMask) == kRebaseDoRebaseUlebTimes && !s.uleb(&count)) return truncated();
        // Each rebase moves on by a pointer, so a count beyond the segment
        // fails at its end.
        for (uint64_t k = 0; k < count; ++k, offset += kPointerSize)
          if (!rebase()) return false;
        break;
      case kRebaseDoRebaseAddAddrUleb:
        if (!s.uleb(&skip)) return truncated();
        if (!rebase() || !stepOf(skip, &step, "a rebase", error)) return false;
        offset += step;
        break;
      case kRebaseDoRebaseUlebTimesSkippingUleb:
        if (!s.uleb(&count) || !s.uleb(&skip)) return truncated();
        if (!stepOf(skip, &step, "a rebase", error)) return false;
        // Here skip is the gap between pointers, not the distance between their starts. Count 3
        // and skip 8 from offset 0x10 fix 0x10, 0x20 and 0x30.
        for (uint64_t k = 0; k < count; ++k, offset += step)
          if (!rebase()) return false;
        break;
      default:
        return error.fail("unknown rebase opcode 0x%02x", b);
    }
  }
  return true;
}

// Finds name in an export trie: flags and value of its terminal node.
bool findExport(const std::vector<uint8_t>& trie, const char* name, uint64_t* flags, uint64_t* value) {
  const uint8_t* begin = trie.data();
  const uint8_t* end = begin + trie.size();
  const char* rest = name;
  uint64_t node = 0;
  // Every step follows a non-empty edge, so the walk ends within the name.
  for (;;) {
    if (node >= trie.size()) return false;
    Stream s{begin + node, end};
    uint64_t terminalSize;
    if (!s.uleb(&terminalSize)) return false;
    if (*rest == '\0') {
      // Size zero marks a node that is only a prefix of longer names: "_mex" is not exported
      // merely because "_mexFunction" is. The other test keeps the terminal stream inside the
      // trie.
      if (terminalSize == 0 || terminalSize > uint64_t(end - s.at)) return false;
      Stream terminal{s.at, s.at + terminalSize};
      return terminal.uleb(flags) && terminal.uleb(value);
    }
    uint8_t children;
    // The child list comes after the terminal data, which has to be stepped over even though this
    // node is not the end of the name.
    if (!s.skip(terminalSize) || !s.byte(&children)) return false;
    bool followed = false;
    for (uint8_t c = 0; c < children && !followed; ++c) {
      const char* edge;
      uint64_t child;
      if (!s.cstring(&edge) || !s.uleb(&child)) return false;
      const size_t length = std::strlen(edge);
      // An edge longer than the rest of the name cannot match: strncmp stops at the name's NUL, so
      // nothing beyond it is read.
      if (length != 0 && std::strncmp(rest, edge, length) == 0) {
        rest += length;
        node = child;
        followed = true;
      }
    }
    if (!followed) return false;
  }
}

// The address of an export of Mach-O name machoName, or null.
void* exportAddress(const Image& image, const char* machoName) {
  uint64_t flags = 0, value = 0;
  if (!findExport(image.exportTrie, machoName, &flags, &value)) return nullptr;
  // In these two forms the value alone is not the symbol's address: a re-export names a symbol of
  // another library, and a resolver has to be run to choose one. Both are treated as not found.
  if (flags & (kExportReexport | kExportStubAndResolver)) return nullptr;
  const uint64_t kind = flags & kExportKindMask;
  // An absolute symbol's value is the address itself, so neither the header offset nor the
  // mapping's limits apply.
  if (kind == kExportKindAbsolute) return reinterpret_cast<void*>(uintptr_t(value));
  if (kind != kExportKindRegular) return nullptr;
  const uint64_t offset = image.header - image.lowest;
  // offset is below mapSize, because the header's segment lies in the mapping. Comparing with the
  // remainder avoids adding an unchecked value from the file.
  if (value >= image.mapSize - offset) return nullptr;
  return image.map + offset + value;
}

// The registers of the bind opcodes. They persist between opcodes, so one symbol can be bound at
// many slots without being named again. name points into the file buffer and is valid only while
// that is alive.
struct BindState {
  int64_t ordinal = 0;
  const char* name = nullptr;
  uint8_t symbolFlags = 0;
  uint8_t type = kFixupTypePointer;
  int64_t addend = 0;
  int64_t segment = -1;
  uint64_t offset = 0;
};

enum class BindKind { kEager, kLazy, kWeak };

// Carries out the three bind streams for one image. Imports that cannot be found are collected and
// do not stop the run, so load can report how many there are; false is returned only for malformed
// or unsupported input. The pointers are borrowed from load and must outlive this object.
struct Binder {
  Image* image;
  const std::vector<std::string>* dylibs;
  Error* error;
  std::vector<std::string> unresolved;  // "name (from library)", first one first
  std::vector<std::string> imported;    // C names bound from libraries other than libSystem

  // Finds the value for one bind. keep tells bindAt to leave the slot as it is, which happens when
  // a weak bind has no definition in the bundle. An import without an address still returns true,
  // as it is recorded in unresolved or allowed to be null.
  bool resolve(const BindState& b, BindKind kind, uint64_t* value, bool* keep) {
    *keep = false;
    if (kind == BindKind::kWeak) {
      // Coalescing with the only other images here (Linux ones) makes no
      // sense: the bundle's own definition stays.
      void* own = exportAddress(*image, b.name);
      *keep = own == nullptr;
      *value = uint64_t(reinterpret_cast<uintptr_t>(own));
      return true;
    }
    void* address = nullptr;
    std::string from;
    if (b.ordinal > 0) {
      if (uint64_t(b.ordinal) > dylibs->size())
        return error->fail("%s is bound to library %lld, but the bundle loads %zu", b.name,
                           static_cast<long long>(b.ordinal), dylibs->size());
      from = (*dylibs)[size_t(b.ordinal - 1)];
      address = isSystemLibrary(from) ? macho::systemSymbol(image->system, b.name) : macho::processSymbol(b.name);
      // Recorded whether or not the symbol was found, and once per bind, so duplicates occur. Only
      // imports with a library ordinal get here; those looked up in any image are not passed on to
      // checkApi.
      if (!isSystemLibrary(from)) imported.emplace_back(b.name[0] == '_' ? b.name + 1 : b.name);
    } else if (b.ordinal == kOrdinalSelf) {
      from = "the bundle itself";
      address = exportAddress(*image, b.name);
    } else if (b.ordinal == kOrdinalMainExecutable || b.ordinal == kOrdinalFlatLookup ||
               b.ordinal == kOrdinalWeakLookup) {
      from = "any image";
      // A weak lookup prefers the bundle's own export. The other two go straight to the process,
      // and all three fall back to the system symbols last.
      address = b.ordinal == kOrdinalWeakLookup ? exportAddress(*image, b.name) : nullptr;
      if (address == nullptr) address = macho::processSymbol(b.name);
      if (address == nullptr) address = macho::systemSymbol(image->system, b.name);
    } else {
      return error->fail("%s is bound to the unknown special library %lld", b.name, static_cast<long long>(b.ordinal));
    }
    address = macho::adaptImport(b.name, address);
    // A weak import may be missing, and its slot then gets plain zero. The addend is left out on
    // purpose of the null test in the bundle's code: with addend 8 the slot must hold 0, not 8.
    if (address == nullptr && !(b.symbolFlags & kBindWeakImport)) {
      unresolved.push_back(std::string(b.name) + " (from " + from + ")");
    }
    *value = address == nullptr ? 0 : uint64_t(reinterpret_cast<uintptr_t>(address)) + uint64_t(b.addend);
    return true;
  }

  // All checks on the slot come before the lookup, so a bind at a bad position fails without
  // adding to the import lists.
  bool bindAt(const BindState& b, BindKind kind) {
    if (b.name == nullptr) return error->fail("a bind before any symbol name");
    if (b.type != kFixupTypePointer) return error->fail("bind of %s of type %u; only pointers are supported", b.name, b.type);
    uint8_t* slot = pointerSlot(*image, b.segment, b.offset, "a bind", *error);
    if (slot == nullptr) return false;
    uint64_t value;
    bool keep;
    if (!resolve(b, kind, &value, &keep)) return false;
    if (!keep) std::memcpy(slot, &value, sizeof value);
    return true;
  }

  // Interprets one stream, starting from a fresh state. The stream is passed by value, so reading
  // it leaves the caller's copy untouched.
  bool run(Stream s, BindKind kind) {
    BindState b;
    auto truncated = [&]() { return error->fail("the bind opcodes end inside an operand"); };
    while (!s.empty()) {
      uint8_t op;
      s.byte(&op);
      const uint8_t immediate = op & kImmediateMask;
      uint64_t count = 0, skip = 0, step = 0, ordinal = 0;
      switch (op & kOpcodeMask) {
        case kBindDone:
          // Lazy entries each end with DONE; the other streams end at it.
          if (kind != BindKind::kLazy) return true;
          b = BindState();
          break;
        case kBindSetDylibOrdinalImm:
          b.ordinal = immediate;
          break;
        case kBindSetDylibOrdinalUleb:
          if (!s.uleb(&ordinal)) return truncated();
          if (ordinal > 0xffff) return error->fail("library ordinal %llu", static_cast<unsigned long long>(ordinal));
          b.ordinal = int64_t(ordinal);
          break;
        case kBindSetDylibSpecialImm:
          // Extends the sign of a four-bit number: 0xf becomes 0xff, which is -1 (main
          // executable), 0xe gives -2 and 0xd gives -3. Other negative values get through here and
          // are refused by resolve.
          b.ordinal = immediate == 0 ? 0 : int64_t(int8_t(0xf0 | immediate));
          break;
        case kBindSetSymbolTrailingFlagsImm:
          b.symbolFlags = immediate;
          if (!s.cstring(&b.name)) return truncated();
          break;
        case kBindSetTypeImm:
          b.type = immediate;
          break;
        case kBindSetAddendSleb:
          if (!s.sleb(&b.addend)) return truncated();
          break;
        case kBindSetSegmentAndOffsetUleb:
          b.segment = immediate;
          if (!s.uleb(&b.offset)) return truncated();
          break;
        case kBindAddAddrUleb:
          if (!s.uleb(&skip)) return truncated();
          b.offset += skip;
          break;
        case kBindDoBind:
          if (!bindAt(b, kind)) return false;
          b.offset += kPointerSize;
          break;
        case kBindDoBindAddAddrUleb:
          if (!s.uleb(&skip)) return truncated();
          if (!bindAt(b, kind) || !stepOf(skip, &step, "a bind", *error)) return false;
          b.offset += step;
          break;
        case kBindDoBindAddAddrImmScaled:
          if (!bindAt(b, kind)) return false;
          // The immediate counts pointers to leave out after the one just bound: 2 moves on by 24
          // bytes, 8 for the bound slot and 16 for the two skipped.
          b.offset += (immediate + 1) * kPointerSize;
          break;
        case kBindDoBindUlebTimesSkippingUleb:
          if (!s.uleb(&count) || !s.uleb(&skip)) return truncated();
          if (!stepOf(skip, &step, "a bind", *error)) return false;
          for (uint64_t k = 0; k < count; ++k, b.offset += step)
            if (!bindAt(b, kind)) return false;
          break;
        case kBindThreaded:
          return error->fail("threaded binds (arm64e); this loader applies plain bind opcodes only");
        default:
          return error->fail("unknown bind opcode 0x%02x", op);
      }
      // Weak-bind entries that only announce a strong definition bind nothing.
      if (kind == BindKind::kWeak && (b.symbolFlags & kBindNonWeakDefinition)) b.name = nullptr;
    }
    return true;
  }
};

// Initial protections, write access removed where the segment asks for it
// once fixed up; executable code is made visible to instruction fetch first.
bool protectSegments(Image* image, Error& error) {
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  for (const Segment& s : image->segments) {
    if (s.vmsize == 0) continue;
    uint8_t* begin = image->at(s.vmaddr);
    // Covers whole pages, in line with the spacing mapSegments enforced, so no page belongs to two
    // segments and a later call cannot change an earlier segment's access.
    const size_t length = size_t(roundUp(s.vmsize, page));
    uint32_t initial = s.initprot;
    if (s.flags & kSgReadOnly) initial &= ~kVmProtWrite;
    int prot = PROT_NONE;
    if (initial & kVmProtRead) prot |= PROT_READ;
    if (initial & kVmProtWrite) prot |= PROT_WRITE;
    if (initial & kVmProtExecute) {
      prot |= PROT_EXEC;
      macho::flushInstructionCache(begin, begin + length);
    }
    if (mprotect(begin, length, prot) != 0)
      return error.fail("cannot protect segment %s: %s", s.name.c_str(), strerror(errno));
  }
  return true;
}

// The API check of our loaders (tests/support/api_form.h): the bundle's
// declaration, called once it is bound, against what it imports from the
// host's libraries.
bool checkApi(Image* image, const std::vector<std::string>& imported, Error& error) {
  apiform::Declaration declaration{false, 0, 0};
  // An export like any other, looked up with the leading underscore of its Mach-O name. A bundle
  // without it is still checked, with present left false.
  void* symbol = exportAddress(*image, "_mexfilerequiredapiversion");
  if (symbol != nullptr) {
    void (*declare)(unsigned int*, unsigned int*);
    // The address is copied as bytes because C++ only conditionally supports a cast from an object
    // pointer to a function pointer. The call runs code of the bundle, so protectSegments must
    // have succeeded before.
    std::memcpy(&declare, &symbol, sizeof declare);
    declaration.present = true;
    declare(&declaration.release, &declaration.api);
  }
  const std::string refusal = apiform::check(declaration, imported);
  if (refusal.empty()) return true;
  return error.fail("%s", refusal.c_str());
}

// Returns an image the caller owns, or null with the error set. The file buffer and the commands
// are local and outlive the binder, which borrows from both.
Image* load(const char* path, Error& error) {
  std::vector<uint8_t> file;
  if (!readFile(path, &file, error) || !checkHeader(file, error)) return nullptr;
  Commands commands;
  if (!readCommands(file, &commands, error)) return nullptr;
  Image* image = new Image;
  image->segments = commands.segments;
  const Stream trie = streamOf(file, commands.exports);
  image->exportTrie.assign(trie.at, trie.end);
  if (!macho::openSystemLibraries(image->system)) {
    error.fail("cannot open this process's libc.so.6 and libm.so.6");
  } else if (mapSegments(file, image, error) && applyRebases(file, commands.rebase, image, error)) {
    // Binding follows rebasing, so a bound slot holds the final address with no slide added. The
    // weak pass comes last, so that the bundle's own definition replaces what an earlier pass
    // wrote to the same slot.
    Binder binder{image, &commands.dylibs, &error, {}, {}};
    if (binder.run(streamOf(file, commands.bind), BindKind::kEager) &&
        binder.run(streamOf(file, commands.lazyBind), BindKind::kLazy) &&
        binder.run(streamOf(file, commands.weakBind), BindKind::kWeak)) {
      if (!binder.unresolved.empty()) {
        if (binder.unresolved.size() == 1)
          error.fail("cannot resolve %s", binder.unresolved[0].c_str());
        else
          error.fail("cannot resolve %s and %zu more imports", binder.unresolved[0].c_str(),
                     binder.unresolved.size() - 1);
      } else if (protectSegments(image, error) && checkApi(image, binder.imported, error)) {
        return image;
      }
    }
  }
  delete image;
  return nullptr;
}

}  // namespace

// The returned handle is an Image that must be given to machoClose. The message buffer is written
// only during this call and is not kept.
extern "C" void* machoOpen(const char* path, char* error, size_t errorSize) {
  Error e(error, errorSize);
  if (path == nullptr) {
    e.fail("no path");
    return nullptr;
  }
  return load(path, e);
}

// Takes the C name and adds the underscore Mach-O puts before it: "mexFunction" is looked up as
// "_mexFunction". Returns null for a null argument and for a name that is not exported.
extern "C" void* machoSymbol(void* handle, const char* name) {
  if (handle == nullptr || name == nullptr) return nullptr;
  return exportAddress(*static_cast<Image*>(handle), (std::string("_") + name).c_str());
}

// Unmaps the bundle, so addresses machoSymbol returned inside it must no longer be used, and none
// of its code may still be running. A null handle does nothing.
extern "C" void machoClose(void* handle) { delete static_cast<Image*>(handle); }
