/*
 * Answers questions about one GTK window as JSON and changes nothing on it. A shared wrapper turns
 * a plain query on the window into a command handler that responds at once with success. The
 * handlers keep the raw window pointer, so the window must outlive the service.
 */
#include "services.hpp"

namespace selvary::shell {

namespace {

nlohmann::json size_of(int width, int height) { return {{"width", width}, {"height", height}}; }

}  // namespace

// Window queries; sizes in device pixels, like the page's own measures times the scale.
Service make_window_service(GtkWindow* window) {
  Service service;
  service.name = "window";
  auto answer = [window](auto query) {
    return [window, query](ServiceCall& call) { call.invocation.respond(Answer::success(query(window))); };
  };
  service.commands["title"] = answer([](GtkWindow* w) { return nlohmann::json(gtk_window_get_title(w)); });
  service.commands["inner_size"] = answer([](GtkWindow* w) {
    int width = 0, height = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    // GTK reports logical units here, so 800 by 600 at scale 2 is answered as 1600 by 1200.
    gtk_window_get_size(w, &width, &height);
    return size_of(width * scale, height * scale);
  });
  service.commands["outer_size"] = answer([](GtkWindow* w) {
    GdkRectangle frame{};
    // A window that is not yet realized has no GdkWindow; the zeroed frame then gives 0 by 0.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_frame_extents(gdk, &frame);
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    return size_of(frame.width * scale, frame.height * scale);
  });
  service.commands["scale_factor"] = answer([](GtkWindow* w) {
    return nlohmann::json(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
  });
  service.commands["is_maximized"] = answer([](GtkWindow* w) { return nlohmann::json(bool(gtk_window_is_maximized(w))); });
  service.commands["is_resizable"] = answer([](GtkWindow* w) { return nlohmann::json(bool(gtk_window_get_resizable(w))); });
  return service;
}

}  // namespace selvary::shell
