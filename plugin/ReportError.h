// Turns an error code into the sentence the user sees.
#pragma once

#include <cstdint>
#include <string>

// "An error occurred because " and the code's reason.
std::string ErrorMessage(int16_t code);

// Shows ErrorMessage(code) (nothing for a cancel, -128) and then ends the
// open-options dialog this module is running, if any, with result 0.
// Returns true.
bool ReportError(int16_t code);
