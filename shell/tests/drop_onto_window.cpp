// Drags an address onto the middle of the top-level X window of the given title
// by the drag-and-drop protocol and drops it there, as a file manager or a
// browser would. Prints what the window answered:
//   status accepted|refused|none
//   data requested|not requested
// Usage: selvary_drop_onto_window TITLE URI
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

Display* display;
Window source;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void send_to(Window target, Atom type, long l1, long l2, long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(source);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

bool requested = false;

// Hands the address to a window that asks for the dragged data.
void give_data(const XSelectionRequestEvent& request, const std::string& uri) {
  requested = true;
  XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
  XEvent notify{};
  notify.xselection.type = SelectionNotify;
  notify.xselection.requestor = request.requestor;
  notify.xselection.selection = request.selection;
  notify.xselection.target = request.target;
  notify.xselection.property = request.property;
  notify.xselection.time = request.time;
  XSendEvent(display, request.requestor, False, NoEventMask, &notify);
  XFlush(display);
}

// Handles events for `seconds`, giving the data to whoever asks for it;
// `on_event` returns true to stop early.
template <typename Handler>
void pump(double seconds, const std::string& uri, Handler on_event) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) give_data(event.xselectionrequest, uri);
      else if (on_event(event)) return;
    }
    struct timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

// The first top-level window whose title (_NET_WM_NAME, UTF-8) is `title`.
Window find_window(const std::string& title) {
  Window root_return, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* name = nullptr;
    if (XGetWindowProperty(display, children[i], atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type,
                           &format, &items, &after, &name) == Success && name) {
      if (title == reinterpret_cast<const char*>(name)) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TITLE URI\n", argv[0]);
    return 2;
  }
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  Window target = find_window(argv[1]);
  if (!target) {
    std::fprintf(stderr, "no window titled %s\n", argv[1]);
    return 2;
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(display, target, &attributes);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2, attributes.height / 2, &x,
                        &y, &child);
  std::string uri = std::string(argv[2]) + "\r\n";
  source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  Atom uri_list = atom("text/uri-list"), selection = atom("XdndSelection");
  XSetSelectionOwner(display, selection, source, CurrentTime);

  send_to(target, atom("XdndEnter"), 5L << 24, static_cast<long>(uri_list), 0, 0);
  send_to(target, atom("XdndPosition"), 0, (static_cast<long>(x) << 16) | y, CurrentTime, static_cast<long>(atom("XdndActionCopy")));
  const char* status = "none";
  pump(3, uri, [&](const XEvent& event) {
    if (event.type != ClientMessage || event.xclient.message_type != atom("XdndStatus")) return false;
    status = (event.xclient.data.l[1] & 1) ? "accepted" : "refused";
    return true;
  });

  // Dropped whatever the answer, as a careless or hostile source would.
  send_to(target, atom("XdndDrop"), 0, CurrentTime, 0, 0);
  pump(3, uri, [&](const XEvent& event) {
    return event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished");
  });
  std::printf("status %s\ndata %s\n", status, requested ? "requested" : "not requested");
  XCloseDisplay(display);
  return 0;
}
