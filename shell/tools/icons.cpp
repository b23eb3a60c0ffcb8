// Writes the program's icon as PNG files for the desktop's icon theme.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <string>

#include "config.hpp"

// Returns 2 for a wrong argument count, 1 when saving fails and 0 on success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: selvary_icons <size> <output.png>\n");
    return 2;
  }
  int size = std::stoi(argv[1]);
  auto pixels = selvary::shell::draw_icon(size);
  // The pixbuf borrows the buffer and gets no destroy function, so pixels must outlive image. Rows
  // are packed RGBA: size 64 gives a stride of 256 bytes.
  GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                              nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(image, argv[2], "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::fprintf(stderr, "selvary_icons: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  return 0;
}
