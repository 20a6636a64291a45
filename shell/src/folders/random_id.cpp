/*
 * Fills 16 bytes from `getrandom`, looping until all have arrived, and writes each byte as two hex
 * digits, high half first.
 */
#include "folders/random_id.hpp"

#include <sys/random.h>

namespace zl::folders {

std::string random_id() {
  unsigned char raw[16];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += std::size_t(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace zl::folders
