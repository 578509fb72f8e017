// Reads a module's property list resource and checks it against what a host
// needs of a file-format plug-in.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct PiPL {
  std::map<std::string, std::vector<uint8_t>> properties;  // by key, in file order of keys

  bool Has(const std::string& key) const { return properties.count(key) != 0; }
  const std::vector<uint8_t>& Get(const std::string& key) const;
  std::string Text(const std::string& key) const;  // length-prefixed text
  uint32_t Int32(const std::string& key) const;    // little-endian
  std::vector<std::string> FourCCs(const std::string& key) const;
  // True when the mode mask allows image mode m.
  bool SupportsMode(int m) const;
};

// Parses resource id 16000 of type "PiPL"; false with a reason on failure.
bool ReadPiPL(HMODULE module, PiPL* out, std::string* error);
// Checks the properties a file-format host relies on; false with a reason.
bool CheckFormatPiPL(const PiPL& pipl, std::string* error);
