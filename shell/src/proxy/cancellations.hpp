#pragma once
// Exchanges a page may cancel. A page that aborts its fetch names the exchange by the id it
// gave it (`cancel` beside the arguments of `lh_fetch`) through `lh_fetch_cancel`; the
// exchange watches its flag and stops the transfer, so the connection does not stay open
// until the service or the stall limit ends it.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zl::proxy {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// An id a page may give: 1 to 64 letters, digits, "-" or "_"; nullopt for anything else.
std::optional<std::string> cancel_id(const nlohmann::json& args);

class Cancellations {
 public:
  // The flag of the exchange with this id (exchanges that share an id share their flag).
  CancelFlag add(const std::string& id);
  // The exchange has ended.
  void remove(const std::string& id);
  // Sets the flag of the exchanges with this id; false when none is under way.
  bool cancel(const std::string& id);

 private:
  struct Entry {
    CancelFlag flag;
    int exchanges = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> by_id_;
};

// The one registry of the process.
Cancellations& cancellations();

}  // namespace zl::proxy
