/*
 * Builds one GTK window from a title and a list of lines, and blocks in the GTK main loop until
 * something ends it. The Close button destroys the window, and the window's "destroy" handler
 * stops the loop; SIGTERM and SIGINT stop it directly. Either way gtk_main returns and run_window
 * answers 0. Two file helpers, independent of GTK, find the program's folder and load a text file.
 */
#include "demo_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarnovek::demo {

// The error_code overload keeps a failed read from throwing. The result has no trailing slash:
// /opt/demo/game gives /opt/demo.
std::string executable_folder() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

// Only a failed open gives the fallback; an empty file gives an empty string. Line endings are
// kept.
std::string read_text_file(const std::string& path, const std::string& fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

// GLib runs this from the main loop, not in signal context, so calling GTK here is allowed.
gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void quit_on_destroy(GtkWidget*, gpointer) {
  gtk_main_quit();
}

void close_window(GtkButton*, gpointer window) {
  gtk_widget_destroy(static_cast<GtkWidget*>(window));
}

GtkWidget* text_label(const std::string& text, bool heading) {
  GtkWidget* label = gtk_label_new(nullptr);
  if (heading) {
    // Headings are our own fixed texts; markup is used only for them.
    gchar* markup =
        g_markup_printf_escaped("<span size='x-large' weight='bold'>%s</span>", text.c_str());
    // The label keeps its own copy, so the markup string is freed here.
    gtk_label_set_markup(reinterpret_cast<GtkLabel*>(label), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(reinterpret_cast<GtkLabel*>(label), text.c_str());
  }
  gtk_label_set_xalign(reinterpret_cast<GtkLabel*>(label), 0.0f);
  gtk_label_set_line_wrap(reinterpret_cast<GtkLabel*>(label), TRUE);
  return label;
}

}  // namespace

int run_window(int argc, char** argv, const WindowText& text) {
  // First thing, so that a SIGTERM during start-up still ends the program in order.
  g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
  g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: no display to open a window on\n", text.title.c_str());
    return 1;
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* gtk_window = reinterpret_cast<GtkWindow*>(window);
  gtk_window_set_title(gtk_window, text.title.c_str());
  gtk_window_set_default_size(gtk_window, 560, 340);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", reinterpret_cast<GCallback>(quit_on_destroy), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(reinterpret_cast<GtkContainer*>(box), 20);
  gtk_container_add(reinterpret_cast<GtkContainer*>(window), box);
  auto* vbox = reinterpret_cast<GtkBox*>(box);
  gtk_box_pack_start(vbox, text_label(text.title, true), FALSE, FALSE, 0);
  for (const auto& line : text.lines)
    gtk_box_pack_start(vbox, text_label(line, false), FALSE, FALSE, 0);

  GtkWidget* button = gtk_button_new_with_label("Close");
  g_signal_connect(button, "clicked", reinterpret_cast<GCallback>(close_window), window);
  gtk_widget_set_halign(button, GTK_ALIGN_END);
  gtk_widget_set_valign(button, GTK_ALIGN_END);
  // Expand and fill give the button's cell all spare height; the END alignments then hold the
  // button at its bottom right corner.
  gtk_box_pack_end(vbox, button, TRUE, TRUE, 0);

  gtk_widget_show_all(window);
  gtk_widget_grab_focus(button);
  gtk_main();
  return 0;
}

}  // namespace tarnovek::demo
