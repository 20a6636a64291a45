#pragma once
// Objects that pages hold by a numeric id (images made through the image plugin), kept
// until the page closes them.
#include <cstdint>
#include <map>
#include <memory>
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
  // Shared, not copied: a picture can be hundreds of megabytes.
  std::shared_ptr<const ImageResource> image(std::uint32_t id) const;
  bool close(std::uint32_t id);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<const ImageResource>> images_;
};

}  // namespace zl::fw
