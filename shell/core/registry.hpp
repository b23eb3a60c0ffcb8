#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "invocation.hpp"

namespace selvary::shell {

struct CommandScope;

// What a granted service command receives besides its invocation.
struct ServiceCall {
  Invocation& invocation;
  std::vector<const CommandScope*> scopes;  // the matching entries' scopes, then the service scope
};

using ServiceHandler = std::function<void(ServiceCall&)>;

struct Service {
  std::string name;
  std::string page_script;  // empty when the service has none
  std::map<std::string, ServiceHandler> commands;
  std::function<void()> initialise;
};

// Ordered; registering a name again drops the older entry and appends the new one.
class ServiceRegistry {
 public:
  void add(Service service);
  const Service* find(const std::string& name) const;
  const std::vector<Service>& services() const { return services_; }
  void initialise_all() const;

 private:
  std::vector<Service> services_;
};

}  // namespace selvary::shell
