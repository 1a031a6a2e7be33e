// The granted window operations, run on the event loop.
#include "shell/gtk/gtk_window_shell.h"

namespace tarnovek::shell::gtk {
namespace {

using nlohmann::json;

// Turns GTK's logical pixels into physical ones: 800 by 600 at scale 2 is answered as 1600 by
// 1200.
json size_json(int width, int height, int scale) {
  return json{{"width", width * scale}, {"height", height * scale}};
}

}  // namespace

// Requests answer null as soon as GTK has been asked, which does not mean the window manager has
// already acted; queries answer a boolean, a text, a number or a size object.
Result<json> GtkWindowShell::run_window_op(WindowOp op) {
  if (!window_) return fail("the window no longer exists");
  GtkWindow* window = GTK_WINDOW(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  switch (op) {
    case WindowOp::minimize:
      gtk_window_iconify(window);
      return json(nullptr);
    case WindowOp::unminimize:
      gtk_window_deiconify(window);
      return json(nullptr);
    case WindowOp::close:
      gtk_window_close(window);
      return json(nullptr);
    case WindowOp::hide:
      gtk_widget_hide(window_);
      // Comes after the hide, so the memory is handed back once the window is no longer shown.
      release_heap_memory(light_);
      return json(nullptr);
    case WindowOp::show:
      gtk_widget_show(window_);
      return json(nullptr);
    case WindowOp::set_focus:
      gtk_window_deiconify(window);
      // Presenting also shows a hidden window, so this can undo an earlier hide. The event time
      // lets the window manager judge whether the focus request is recent.
      gtk_window_present_with_time(window, gtk_get_current_event_time());
      return json(nullptr);
    case WindowOp::start_dragging:
      // Button 0 stands for no recorded press. The window manager takes over the drag from a real
      // press, so its button, root position and time are passed on.
      if (last_press_.button == 0) return fail("no pointer press to start dragging from");
      gtk_window_begin_move_drag(window, static_cast<gint>(last_press_.button), last_press_.root_x,
                                 last_press_.root_y, last_press_.time);
      return json(nullptr);
    case WindowOp::internal_toggle_maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return json(nullptr);
    case WindowOp::is_visible:
      return json(gtk_widget_get_visible(window_) != FALSE);
    case WindowOp::is_minimized:
      // GtkWindow has no getter for the iconified state, so the answer comes from the shell's own
      // field.
      return json(minimized_);
    case WindowOp::is_maximized:
      return json(gtk_window_is_maximized(window) != FALSE);
    case WindowOp::is_focused:
      return json(gtk_window_has_toplevel_focus(window) != FALSE);
    case WindowOp::is_decorated:
      return json(gtk_window_get_decorated(window) != FALSE);
    case WindowOp::is_resizable:
      return json(gtk_window_get_resizable(window) != FALSE);
    case WindowOp::title: {
      const char* title = gtk_window_get_title(window);
      // GTK returns null for a window without a title, and that is answered as an empty text.
      return json(title ? title : "");
    }
    case WindowOp::inner_size: {
      int width = 0, height = 0;
      gtk_window_get_size(window, &width, &height);
      return size_json(width, height, scale);
    }
    case WindowOp::outer_size: {
      GdkWindow* gdk_window = gtk_widget_get_window(window_);
      // The GdkWindow exists only once the widget is realized; before that there is no frame to
      // measure, so the size without the frame is answered.
      if (!gdk_window) {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return size_json(width, height, scale);
      }
      GdkRectangle frame{};
      // The extents include the window manager's frame and are in logical pixels too, hence the
      // same scaling.
      gdk_window_get_frame_extents(gdk_window, &frame);
      return size_json(frame.width, frame.height, scale);
    }
    case WindowOp::scale_factor:
      return json(scale);
  }
  return fail("unknown window operation");
}

}  // namespace tarnovek::shell::gtk
