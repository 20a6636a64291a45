#pragma once
// Writes one file into a chosen folder without ever leaving a partial file under its final
// name: the bytes go into a hidden temporary file beside it, which replaces the final name
// only when the writer is committed. A failure removes the temporary file.
#include <optional>
#include <string>
#include <string_view>

namespace zl::folders {

class FolderWriter {
 public:
  // Creates the temporary file in the folder open as `folder_fd`; an error text when that
  // fails (also when `name` is longer than the folder's file system takes). `name` must be a
  // plain file name (checked by the caller).
  static std::optional<std::string> open(int folder_fd, const std::string& name, FolderWriter& out);

  FolderWriter() = default;
  FolderWriter(FolderWriter&& other) noexcept;
  FolderWriter& operator=(FolderWriter&& other) noexcept;
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;
  ~FolderWriter();  // discards what was not committed

  // Appends the bytes; on any failure the temporary file is removed and the writer is
  // finished, and the error text (the system's message where the system failed) returned.
  std::optional<std::string> append(std::string_view bytes);
  // Moves the temporary file over the final name (replacing a file of that name).
  std::optional<std::string> commit();
  // Removes the temporary file; an error text only when it could not be removed and stays.
  std::optional<std::string> discard();

  bool is_open() const { return fd_ >= 0; }
  const std::string& temp_name() const { return temp_name_; }

 private:
  // The system's message for a failure, joined with the news that the temporary file stays
  // when it could not be removed either.
  std::string fail(int error_number);
  // Removes the temporary file; the reason when it stays.
  std::optional<std::string> remove_temp();

  int folder_fd_ = -1;  // not owned
  int fd_ = -1;
  std::string name_;
  std::string temp_name_;
};

inline constexpr const char* DISK_FULL_TEXT = "Kein Platz mehr auf dem Datenträger";
inline constexpr const char* NAME_TOO_LONG_TEXT = "Dateiname zu lang für das Dateisystem (höchstens 255 Byte)";

// The text of the system's error number in the interface's language; a full disk (or quota)
// gives DISK_FULL_TEXT, a name longer than the file system takes NAME_TOO_LONG_TEXT.
std::string system_message(int error_number);

}  // namespace zl::folders
