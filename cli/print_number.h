// Numbers in the text and CSV modules. Finite values go through printf;
// infinities and NaNs are written here, from the sign bit, as glibc's printf
// writes them ("inf", "-inf", "nan", "-nan"), because other C libraries
// spell them otherwise (mingw's drops the sign of a NaN).
#ifndef QUORL_CLI_PRINT_NUMBER_H_
#define QUORL_CLI_PRINT_NUMBER_H_

#include <cstdio>

namespace quorl {

// Writes `v` with the single printf conversion `format` ("%g", "%.17g").
void print_number(std::FILE* out, const char* format, double v);

}  // namespace quorl

#endif  // QUORL_CLI_PRINT_NUMBER_H_
