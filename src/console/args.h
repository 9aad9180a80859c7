#pragma once
// Turning typed argument texts into values, and values into answer texts,
// for the console's named-operation calls (methods.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::console {

// s in double quotes with Go-style escapes (\" \\ \n \t, \xNN for other
// control and invalid bytes); printable characters stay as they are.
std::string Quote(std::string_view s);

// Argument n (counting from 1) as the parameter's type wants it; the errors
// read "arg 2: want int, got \"x\"".
Result<bool> ParseBoolArg(int n, std::string_view s);      // 1 t T TRUE true True / 0 f F FALSE false False
Result<std::int64_t> ParseIntArg(int n, std::string_view s);  // decimal, optional sign, 64-bit
Result<double> ParseFloatArg(int n, std::string_view s);   // decimal, exponent, inf and nan

// A real as the answer shows it: the shortest digits that read back to the
// same value, in exponent form below 1e-4 and from 1e6 on ("1e+06",
// "1.5e-05"): %g with the shortest digits.
std::string FormatReal(double v);

}  // namespace qv::console
