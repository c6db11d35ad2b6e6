// The names a 64-bit ELF shared object imports (its undefined dynamic symbols), read from the file for the load-time API check (tests/support/api_form.h).
#pragma once

#include <dlfcn.h>
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/api_form.h"

namespace elfimports {

// Reads the undefined symbols of the .dynsym section of the file at path
// into *names. False, with *error set, when the file cannot be read or is
// not a 64-bit little-endian ELF file with a dynamic symbol table; every
// offset and size read from the file is checked against its length.
inline bool read(const std::string& path, std::vector<std::string>* names, std::string* error) {
  names->clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);

  auto fits = [&](uint64_t offset, uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
  Elf64_Ehdr header;
  if (!fits(0, sizeof header) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB) {
    *error = path + " is not a 64-bit little-endian ELF file";
    return false;
  }
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_shentsize != sizeof(Elf64_Shdr) || !fits(header.e_shoff, uint64_t(header.e_shnum) * sizeof(Elf64_Shdr))) {
    *error = path + ": section headers out of bounds";
    return false;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (header.e_shnum != 0) std::memcpy(sections.data(), bytes.data() + header.e_shoff, header.e_shnum * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& s : sections) {
    if (s.sh_type != SHT_DYNSYM) continue;
    if (s.sh_link >= sections.size() || s.sh_entsize != sizeof(Elf64_Sym) || !fits(s.sh_offset, s.sh_size)) break;
    const Elf64_Shdr& strings = sections[s.sh_link];
    if (!fits(strings.sh_offset, strings.sh_size)) break;
    const char* table = reinterpret_cast<const char*>(bytes.data() + strings.sh_offset);
    for (uint64_t k = 0; k < s.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + s.sh_offset + k * sizeof symbol, sizeof symbol);
      if (symbol.st_shndx != SHN_UNDEF || symbol.st_name == 0 || symbol.st_name >= strings.sh_size) continue;
      const char* name = table + symbol.st_name;
      const size_t length = strnlen(name, strings.sh_size - symbol.st_name);
      names->emplace_back(name, length);
    }
    return true;
  }
  *error = path + " has no readable dynamic symbol table";
  return false;
}

// The load-time API check of a file that dlopen has loaded (handle) from
// path: its declaration, called, against its imports. Empty when it passes.
inline std::string apiRefusal(void* handle, const std::string& path) {
  using Declare = void (*)(unsigned int*, unsigned int*);
  apiform::Declaration declaration{false, 0, 0};
  void* symbol = dlsym(handle, "mexfilerequiredapiversion");
  if (symbol != nullptr) {
    Declare declare;
    std::memcpy(&declare, &symbol, sizeof declare);
    declaration.present = true;
    declare(&declaration.release, &declaration.api);
  }
  std::vector<std::string> names;
  std::string error;
  if (!read(path, &names, &error)) return error;
  return apiform::check(declaration, names);
}

}  // namespace elfimports
