/*
 * Keeps page-held images under numeric ids taken from a counter that starts at 1. One mutex guards
 * the counter and the map, so workers of the image pool and other threads can add, look up and
 * close at the same time.
 */
#include "framework/resources.hpp"

namespace zl::fw {

std::uint32_t ResourceTable::add(ImageResource image) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = next_++;
  // Stored as shared_ptr to const, so a reader that already holds a picture keeps it after close
  // erases the entry.
  images_.emplace(id, std::make_shared<const ImageResource>(std::move(image)));
  return id;
}

std::shared_ptr<const ImageResource> ResourceTable::image(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto it = images_.find(id);
  if (it == images_.end()) return nullptr;
  return it->second;
}

bool ResourceTable::close(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  return images_.erase(id) > 0;
}

}  // namespace zl::fw
