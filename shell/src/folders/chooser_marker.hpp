#pragma once
// The page's picker script marks the file input it opens with a type in its accept list;
// the window recognises its own requests by it and answers them with a folder chooser. The
// mark names a nonce that the page announced beforehand through its native call entry, which
// only the application's own top-level document has: a frame cannot borrow the chooser by
// copying a mark.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zl::folders {

// Resume: the folder to read that the window kept from a document whose process was lost,
// given without a chooser.
enum class PickKind { Read, ReadWrite, DirectoryInput, Resume };

struct PickRequest {
  PickKind kind = PickKind::Read;
  std::string nonce;  // 32 hex digits: announced by the page, and names the answer it collects
  std::string id;     // the picker id, [A-Za-z0-9_-]{0,32}
};

// "application/x-zl-folder.<read|readwrite|resume>.<nonce>.<id as hex of its bytes>", or the
// directory input's "application/x-zl-directory-input.<nonce>". Nothing for any other list.
std::optional<PickRequest> parse_chooser_marker(const std::vector<std::string>& mime_types);

// True for a nonce as the page makes it: 32 lower-case hex digits.
bool is_nonce(std::string_view text);

}  // namespace zl::folders
