#pragma once

#include <gtk/gtk.h>

#include "registry.hpp"

namespace selvary::shell {

// The services whose work needs the desktop session.
Service make_opener_service();
Service make_window_service(GtkWindow* window);
Service make_credentials_service(const std::string& identifier);

}  // namespace selvary::shell
