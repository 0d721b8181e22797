#include "cli/print_number.h"

#include <cmath>

namespace quorl {

void print_number(std::FILE* out, const char* format, double v) {
  if (std::isfinite(v)) {
    std::fprintf(out, format, v);
    return;
  }
  if (std::signbit(v)) std::fputc('-', out);
  std::fputs(std::isnan(v) ? "nan" : "inf", out);
}

}  // namespace quorl
