#pragma once
// The page's picker script marks the file input it opens with a type in its accept list;
// the window recognises its own requests by it and answers them with a folder chooser.
#include <optional>
#include <string>
#include <vector>

namespace zl::folders {

enum class PickKind { Read, ReadWrite, DirectoryInput };

struct PickRequest {
  PickKind kind = PickKind::Read;
  std::string nonce;  // 32 hex digits; names the answer the page collects (not for DirectoryInput)
  std::string id;     // the picker id, [A-Za-z0-9_-]{0,32}
};

// "application/x-zl-folder.<read|readwrite>.<nonce>.<id as hex of its bytes>", or the
// directory input's "application/x-zl-directory-input". Nothing for any other list.
std::optional<PickRequest> parse_chooser_marker(const std::vector<std::string>& mime_types);

}  // namespace zl::folders
