// Serves the embedded page at app://localhost/index.html, decompressed on every request;
// every other address of the scheme does not exist.
#include <shlwapi.h>

#include "shell/embedded_page.h"
#include "shell/webview2/webview2_shell.h"

namespace tarnovek::shell::webview2 {

// Called by the WebResourceRequested handler that set_up_view() registers. It returns S_OK on
// every path; the outcome travels in the response, or in its absence when none could be made.
HRESULT WebView2Shell::serve_page(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.GetAddressOf())) || !request) return S_OK;
  LPWSTR uri = nullptr;
  request->get_Uri(&uri);
  // A uri left null counts as no page and ends in the 404. Fragments are ignored: index.html#top
  // is the page, index.html?x is not.
  const bool page = is_page_uri(uri);
  CoTaskMemFree(uri);

  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!page) {
    environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"",
                                            response.GetAddressOf());
  } else if (auto html = decompress_brotli(context_.page_brotli); !html) {
    environment_->CreateWebResourceResponse(nullptr, 500, L"Internal Server Error", L"",
                                            response.GetAddressOf());
  } else {
    ComPtr<IStream> body;
    // SHCreateMemStream copies the bytes, so the body stays valid after html is freed at the end
    // of this branch. Attach adopts the stream's first reference.
    body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(html->data()),
                                  static_cast<UINT>(html->size())));
    const std::wstring headers =
        L"Content-Type: " + std::wstring(kPageMimeType.begin(), kPageMimeType.end());
    environment_->CreateWebResourceResponse(body.Get(), 200, L"OK", headers.c_str(),
                                            response.GetAddressOf());
  }
  if (response) args->put_Response(response.Get());
  return S_OK;
}

}  // namespace tarnovek::shell::webview2
