// Reads a module's scripting dictionary (type "AETE", id 16000).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Aete {
  struct Property {
    std::string name, key, type;
    uint16_t flags;
  };
  struct Enumerator {
    std::string name, value;
  };
  struct Enumeration {
    std::string id;
    std::vector<Enumerator> items;
  };
  std::string suiteName, suiteDescription, suiteId;
  uint16_t level = 0, version = 0;
  std::string className, classId, classDescription;
  std::vector<Property> properties;
  std::vector<Enumeration> enumerations;
};

// False with a reason when the resource is missing or malformed.
bool ReadAete(HMODULE module, Aete* out, std::string* error);
