#pragma once
// Objects that pages hold by a numeric id (images made through the image plugin), kept
// until the page closes them.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace zl::fw {

struct ImageResource {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

class ResourceTable {
 public:
  std::uint32_t add(ImageResource image);
  std::optional<ImageResource> image(std::uint32_t id) const;
  bool close(std::uint32_t id);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, ImageResource> images_;
};

}  // namespace zl::fw
