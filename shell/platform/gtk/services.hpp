#pragma once

#include <gtk/gtk.h>

#include "registry.hpp"

namespace selvary::shell {

// The services whose work needs the desktop session.
Service make_opener_service();
// Opens a web, mail or phone address with the system's handler; no answer.
void open_with_system_handler(const std::string& uri);
Service make_window_service(GtkWindow* window);
Service make_credentials_service(const std::string& identifier);

}  // namespace selvary::shell
