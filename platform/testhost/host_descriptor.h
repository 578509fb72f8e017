// The test host's scripting descriptors: a list of keyed values, the read and
// write suites over it, and a text form for command lines and logs:
//   items separated by ';', each KEY=VALUE with KEY four characters and VALUE
//   <number>px | <number>% | <number>ppi   unit float (pixels, percent, density)
//   enum:TYPE:VALUE                        enumeration (four characters each)
//   alias:PATH                             alias: a handle holding PATH, zero-terminated
//   int:N                                  integer
//   e.g.  vx2!=150%;vx2M=enum:vx2m:vx2y
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hostapi/host_api.h"

struct DescriptorItem {
  uint32_t key = 0;
  uint32_t type = 0;          // kTypeUnitFloat, kTypeEnumerated, kTypeAlias, kTypeInteger, ...
  uint32_t unit = 0;          // unit floats
  double number = 0;          // unit floats and floats
  uint32_t enumType = 0;      // enumerations
  uint32_t enumValue = 0;
  int32_t integer = 0;        // integers, booleans, counts, classes
  std::vector<uint8_t> bytes; // aliases, texts, strings
};

struct Descriptor {
  std::vector<DescriptorItem> items;

  const DescriptorItem* Find(uint32_t key) const;
  std::string ToText() const;
  static bool FromText(const std::string& text, Descriptor* out, std::string* error);
  // Serialised form, the content of a descriptor handle.
  std::vector<uint8_t> Serialise() const;
  static bool Deserialise(const uint8_t* data, size_t size, Descriptor* out);
};

std::string FourCCText(uint32_t code);

// The descriptor suites; handles are made with the Windows handle emulation.
ReadDescriptorProcs* HostReadDescriptorSuite();
WriteDescriptorProcs* HostWriteDescriptorSuite();

// A descriptor in a new handle (null for null).
HostHandle NewDescriptorHandle(const Descriptor& d);
bool DescriptorFromHandle(HostHandle h, Descriptor* out);

// Counts of readers and writers opened and not yet closed (leak checks).
int OpenDescriptorTokens();
