/*
 * Tracks cancellation flags by a client-chosen id: cancel_id checks the id in a request's
 * arguments, add shares one flag among all exchanges using that id and counts them, remove drops
 * the entry after the last, and cancel sets the flag. One mutex guards the single process-wide
 * registry.
 */
#include "proxy/cancellations.hpp"

#include <algorithm>

namespace zl::proxy {

std::optional<std::string> cancel_id(const nlohmann::json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("cancel");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  const auto& id = it->get_ref<const std::string&>();
  // 1–64 ASCII letters, digits, '-' or '_': "job-1" passes, while "a b" or a 65-character id gives
  // nullopt.
  const bool usable = !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
  return usable ? std::optional<std::string>(id) : std::nullopt;
}

CancelFlag Cancellations::add(const std::string& id) {
  std::lock_guard lock(mutex_);
  Entry& e = by_id_[id];
  if (!e.flag) e.flag = std::make_shared<std::atomic<bool>>(false);
  ++e.exchanges;
  return e.flag;
}

void Cancellations::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  // An unknown id is ignored.
  if (it != by_id_.end() && --it->second.exchanges == 0) by_id_.erase(it);
}

bool Cancellations::cancel(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  // Every holder of this flag sees the cancel, even after the entry is removed.
  it->second.flag->store(true);
  return true;
}

Cancellations& cancellations() {
  // Created once, on the first call.
  static Cancellations registry;
  return registry;
}

}  // namespace zl::proxy
