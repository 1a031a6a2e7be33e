// Serves the embedded page at app://localhost/index.html, decompressed on every request.
#include <string>

#include "shell/embedded_page.h"
#include "shell/gtk/gtk_window_shell.h"

namespace tarnovek::shell::gtk {
namespace {

// Answers a request for the page's scheme once on each path: with the decompressed page, or with
// an error that is still owned, and so freed, here.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void GtkWindowShell::serve_page(WebKitURISchemeRequest* request) {
  // The content has one asset; any other address of the scheme does not exist.
  if (!is_page_uri(webkit_uri_scheme_request_get_uri(request))) {
    refuse(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  auto html = decompress_brotli(context_.page_brotli);
  if (!html) {
    refuse(request, G_IO_ERROR_FAILED, html.error().c_str());
    return;
  }
  const gsize size = html->size();
  // The stream may be read after this method has returned and `html` is gone, so it gets its own
  // heap copy, which GBytes releases with g_free.
  GBytes* bytes = g_bytes_new_take(g_strndup(html->data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response does to the stream, so the
  // local ones can go.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, std::string(kPageMimeType).c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace tarnovek::shell::gtk
