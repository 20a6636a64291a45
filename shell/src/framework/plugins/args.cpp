/*
 * Reads typed values from a command's argument object. Each reader first goes through find, which
 * checks the object's shape and whether the key is present, and then checks the type or range
 * itself. The first problem is stored in error_, and every later read returns nothing without
 * replacing it, so a caller can make several reads and check ok() once. An absent value and a
 * refused one both give nothing; only ok() and error() tell them apart.
 */
#include "framework/plugins/args.hpp"

#include <limits>

namespace zl::fw {

namespace {
// A null that lives for the whole program, so any() can return a reference for an absent key.
const nlohmann::json NULL_VALUE;
}

const nlohmann::json* Args::find(const char* key, bool required) {
  // After the first error every read stops here and returns nothing, leaving the error as it is.
  if (!ok()) return nullptr;
  // Null arguments count as an empty object, so every key in them is absent.
  if (!args_.is_object() && !args_.is_null()) {
    error_ = std::string("invalid arguments: expected an object, got ") + args_.type_name();
    return nullptr;
  }
  // find(), never operator[]: reading a missing key of a const object is undefined.
  const nlohmann::json* value = nullptr;
  if (args_.is_object())
    if (auto it = args_.find(key); it != args_.end() && !it->is_null()) value = &*it;
  // A key given as null is treated like an absent one, so an optional reader returns nothing
  // without an error.
  if (!value && required) error_ = std::string("missing argument ") + key;
  return value;
}

void Args::wrong(const char* key, const char* wanted, const nlohmann::json& got) {
  wrong(key, wanted, std::string(got.type_name()));
}

void Args::wrong(const char* key, const char* wanted, const std::string& got) {
  if (ok()) error_ = std::string("invalid argument ") + key + ": expected " + wanted + ", got " + got;
}

const nlohmann::json& Args::any(const char* key) const {
  if (args_.is_object())
    if (auto it = args_.find(key); it != args_.end()) return *it;
  return NULL_VALUE;
}

std::optional<std::string> Args::text(const char* key) {
  const nlohmann::json* v = find(key, true);
  if (!v) return std::nullopt;
  // The comma expression records the error, then returns nothing.
  if (!v->is_string()) return wrong(key, "a string", *v), std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) {
  const nlohmann::json* v = find(key, false);
  if (!v) return std::nullopt;
  if (!v->is_string()) return wrong(key, "a string", *v), std::nullopt;
  return v->get<std::string>();
}

std::optional<double> Args::number(const char* key) {
  const nlohmann::json* v = find(key, true);
  if (!v) return std::nullopt;
  if (!v->is_number()) return wrong(key, "a number", *v), std::nullopt;
  return v->get<double>();
}

std::optional<std::uint32_t> Args::u32(const char* key) {
  const nlohmann::json* v = find(key, true);
  if (!v) return std::nullopt;
  // Only an unsigned JSON integer passes. -1 and 3.0 are refused, and so is 4294967296, one above
  // the range.
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return wrong(key, "an integer from 0 to 4294967295", *v), std::nullopt;
  return static_cast<std::uint32_t>(v->get<std::uint64_t>());
}

std::optional<std::int64_t> Args::integer(const char* key) {
  const nlohmann::json* v = find(key, true);
  if (!v) return std::nullopt;
  // Both signed and unsigned JSON integers pass this check; fractional numbers do not.
  if (!v->is_number_integer()) return wrong(key, "an integer", *v), std::nullopt;
  // An unsigned value above the signed range would change its sign on the way.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return wrong(key, "an integer", *v), std::nullopt;
  return v->get<std::int64_t>();
}

std::optional<std::vector<std::string>> Args::texts(const char* key) {
  const nlohmann::json* v = find(key, true);
  if (!v) return std::nullopt;
  if (!v->is_array()) return wrong(key, "a list of strings", *v), std::nullopt;
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& item : *v) {
    // One wrong item refuses the whole list, and the error text names that item's type.
    if (!item.is_string()) return wrong(key, "a list of strings", std::string("a list holding ") + item.type_name()), std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> Args::bounded_text(const char* key, bool required, std::size_t max) {
  const nlohmann::json* v = find(key, required);
  if (!v) return std::nullopt;
  if (!v->is_string()) return wrong(key, "a string", *v), std::nullopt;
  // Measured before anything is copied.
  const std::string& s = v->get_ref<const std::string&>();
  // Example: a 300-byte name against MAX_NAME_BYTES of 255 gives "invalid argument KEY: longer
  // than 255 bytes (300)".
  if (s.size() > max) return too_long(key, max, s.size(), ""), std::nullopt;
  return s;
}

void Args::too_long(const char* key, std::size_t max, std::size_t size, const char* how) {
  if (ok()) error_ = std::string("invalid argument ") + key + ": longer than " + std::to_string(max) + " bytes" + how +
                     " (" + std::to_string(size) + ")";
}

std::optional<std::string> Args::path(const char* key) { return bounded_text(key, true, MAX_PATH_BYTES); }
std::optional<std::string> Args::optional_path(const char* key) { return bounded_text(key, false, MAX_PATH_BYTES); }
std::optional<std::string> Args::name(const char* key) { return bounded_text(key, true, MAX_NAME_BYTES); }
std::optional<std::string> Args::optional_name(const char* key) { return bounded_text(key, false, MAX_NAME_BYTES); }

std::optional<std::vector<std::string>> Args::paths(const char* key) {
  // Measured before anything is copied.
  if (const nlohmann::json* v = find(key, true); v && v->is_array()) {
    // Only string items are summed; a wrong item or a value that is not a list is left for texts()
    // below to report.
    std::size_t total = 0;
    for (const auto& item : *v)
      if (item.is_string()) total += item.get_ref<const std::string&>().size();
    // Example: two items of 3000 bytes total 6000, which is over 4096, so the list is refused even
    // though each item fits on its own.
    if (total > MAX_PATH_BYTES) return too_long(key, MAX_PATH_BYTES, total, " together"), std::nullopt;
  }
  // find above may already have recorded an error; it is kept, and nothing is read.
  if (!ok()) return std::nullopt;
  return texts(key);
}

std::optional<std::vector<std::uint8_t>> Args::bytes(const char* key) {
  const nlohmann::json* v = find(key, true);
  if (!v) return std::nullopt;
  // A binary value is copied as it is, since each of its elements is already a byte.
  if (v->is_binary()) return std::vector<std::uint8_t>(v->get_binary().begin(), v->get_binary().end());
  if (!v->is_array()) return wrong(key, "a list of byte values", *v), std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    // Example: [1, 256] fails at 256 with "got a list holding 256"; a string item gives "a list
    // holding string".
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return wrong(key, "a list of byte values", "a list holding " + (b.is_number() ? b.dump() : std::string(b.type_name()))), std::nullopt;
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

}  // namespace zl::fw
