/*
 * Makes the per-start invoke key from 16 bytes of kernel randomness, encoded by z85_encode.
 */
#include "framework/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "framework/fatal.hpp"
#include "framework/z85.hpp"

namespace zl::fw {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so it is retried until the
  // buffer is full; any other error is fatal.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal(std::string("no random source for the invoke key: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return *z85_encode(bytes);
}

}  // namespace zl::fw
