/*
 * Reads a folder-chooser request out of a file input's list of accepted types. The first entry
 * with either marker prefix decides. The folder form splits into mode, nonce and hex id, and each
 * part must pass its check. Otherwise nothing is returned, even when a later entry would be valid.
 */
#include "folders/chooser_marker.hpp"

#include <algorithm>
#include <cctype>

namespace zl::folders {

namespace {

constexpr std::string_view kFolder = "application/x-zl-folder.";
constexpr std::string_view kDirectoryInput = "application/x-zl-directory-input.";

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> id_from_hex(std::string_view hex) {
  // At most 64 lower-case hex digits, so at most 32 id bytes; each decoded byte must pass isalnum
  // or be '-' or '_'. Empty hex gives an empty id, and "61" gives "a".
  if (hex.size() % 2 || hex.size() > 64 || !is_hex(hex)) return std::nullopt;
  std::string id;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char c = static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
    id += c;
  }
  return id;
}

std::optional<PickRequest> parse_folder(std::string_view rest) {
  // <mode>.<nonce>.<hex id>
  auto a = rest.find('.');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = rest.find('.', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  // The id is everything after the second dot, so any further dot lands in the hex and fails
  // is_hex.
  std::string_view mode = rest.substr(0, a), nonce = rest.substr(a + 1, b - a - 1), hex = rest.substr(b + 1);
  PickRequest r;
  if (mode == "read") r.kind = PickKind::Read;
  else if (mode == "readwrite") r.kind = PickKind::ReadWrite;
  else if (mode == "resume") r.kind = PickKind::Resume;
  else return std::nullopt;
  if (!is_nonce(nonce)) return std::nullopt;
  auto id = id_from_hex(hex);
  if (!id) return std::nullopt;
  r.nonce = std::string(nonce);
  r.id = *id;
  return r;
}

}  // namespace

bool is_nonce(std::string_view text) { return text.size() == 32 && is_hex(text); }

std::optional<PickRequest> parse_chooser_marker(const std::vector<std::string>& mime_types) {
  for (const auto& type : mime_types) {
    std::string_view t = type;
    if (t.starts_with(kFolder)) return parse_folder(t.substr(kFolder.size()));
    if (t.starts_with(kDirectoryInput)) {
      auto nonce = t.substr(kDirectoryInput.size());
      if (!is_nonce(nonce)) return std::nullopt;
      return PickRequest{PickKind::DirectoryInput, std::string(nonce), {}};
    }
  }
  return std::nullopt;
}

}  // namespace zl::folders
