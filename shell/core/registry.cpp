/*
 * Keeps the services in the order they were added, so lookups walk that list and start-up hooks
 * run in the same order, and finds request headers by lower-case name.
 */
#include "registry.hpp"

#include <algorithm>

namespace selvary::shell {

const std::string* find_header(const Headers& headers, const std::string& lower_name) {
  auto it = headers.find(lower_name);
  return it == headers.end() ? nullptr : &it->second;
}

void ServiceRegistry::add(Service service) {
  std::erase_if(services_, [&](const Service& s) { return s.name == service.name; });
  services_.push_back(std::move(service));
}

// The pointer goes into the vector, so a later add() can leave it dangling.
const Service* ServiceRegistry::find(const std::string& name) const {
  auto it = std::find_if(services_.begin(), services_.end(),
                         [&](const Service& s) { return s.name == name; });
  return it == services_.end() ? nullptr : &*it;
}

void ServiceRegistry::initialise_all() const {
  for (const auto& s : services_)
    if (s.initialise) s.initialise();
}

}  // namespace selvary::shell
