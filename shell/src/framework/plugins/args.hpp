#pragma once
// Reading a command's arguments by key, checked before use: a page can send any JSON value,
// so every read says what it wants and the first problem becomes the call's error text.
// An optional argument may be absent or null; given with another type it is an error too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zl::fw {

// The longest path the system opens (PATH_MAX) and the longest name a folder keeps or a
// command takes: a longer text names nothing, and is refused before any work is done with it.
inline constexpr std::size_t MAX_PATH_BYTES = 4096;
inline constexpr std::size_t MAX_NAME_BYTES = 255;

class Args {
 public:
  explicit Args(const nlohmann::json& args) : args_(args) {}

  std::optional<std::string> text(const char* key);
  std::optional<std::string> optional_text(const char* key);
  std::optional<double> number(const char* key);
  std::optional<std::uint32_t> u32(const char* key);
  std::optional<std::int64_t> integer(const char* key);
  std::optional<std::vector<std::string>> texts(const char* key);
  // Texts where a path or a name is expected, bounded as above; a list of paths is bounded
  // as a whole, since its parts make one path.
  std::optional<std::string> path(const char* key);
  std::optional<std::string> optional_path(const char* key);
  std::optional<std::vector<std::string>> paths(const char* key);
  std::optional<std::string> name(const char* key);
  std::optional<std::string> optional_name(const char* key);
  // An array of byte values, 0 to 255.
  std::optional<std::vector<std::uint8_t>> bytes(const char* key);
  // The value as it is (any type), or null when absent.
  const nlohmann::json& any(const char* key) const;

  bool ok() const { return error_.empty(); }
  // The first problem: "missing argument KEY", "invalid argument KEY: expected …, got …" or
  // "invalid argument KEY: longer than N bytes (M)".
  const std::string& error() const { return error_; }

 private:
  // The value when present and not null; records "missing" when it is required.
  const nlohmann::json* find(const char* key, bool required);
  void wrong(const char* key, const char* wanted, const nlohmann::json& got);
  void wrong(const char* key, const char* wanted, const std::string& got);
  // A text of at most `max` bytes.
  std::optional<std::string> bounded_text(const char* key, bool required, std::size_t max);
  void too_long(const char* key, std::size_t max, std::size_t size, const char* how);

  const nlohmann::json& args_;
  std::string error_;
};

}  // namespace zl::fw
