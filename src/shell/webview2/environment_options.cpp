/*
 * Supplies the COM object that configures the WebView2 environment, with the page's scheme
 * registration inside it. make_environment_options() returns it with one reference, and the shell
 * passes it to the engine's create_environment. From there a caller reaches each supported
 * interface through QueryInterface, reads values through getters that hand out copies, and can
 * replace most of them through setters. Both objects count their own references and delete
 * themselves when the last one is released. Only that count is atomic; the other fields are plain,
 * so set them before threads share the object.
 */
#include "shell/webview2/environment_options.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// COM objects end through Release in their own final class, never by a delete through an
// interface pointer; the SDK's interfaces have no virtual destructor by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace tarnovek::shell::webview2 {
namespace {

using Microsoft::WRL::ComPtr;

// Texts handed out by a getter belong to the caller, who frees them with CoTaskMemFree.
HRESULT copy_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The size is in bytes and includes the terminator, which c_str() supplies to the copy: "app"
  // takes (3 + 1) * 2 = 8 bytes with Windows' two-byte wchar_t.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

HRESULT copy_flag(BOOL value, BOOL* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Reference count shared by the COM classes below, which inherit it privately and forward AddRef
// and Release to it. The destructor is virtual because release() deletes through this base, and
// protected so that outside code cannot delete an object that others still hold.
class RefCounted {
 protected:
  virtual ~RefCounted() = default;
  ULONG add_ref() { return ++refs_; }
  ULONG release() {
    // The result is kept in a local because refs_ no longer exists after the delete. The atomic
    // decrement lets exactly one caller see 0, even when two threads release at once.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at 1, the reference of whoever calls new. That pointer must go into ComPtr::Attach,
  // which adds none; an ordinary ComPtr construction would raise the count to 2 and the object
  // would never be freed.
  std::atomic<ULONG> refs_{1};
};

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration, RefCounted {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    return copy_text(kPageSchemeName, name);
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    return copy_flag(treat_as_secure_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    treat_as_secure_ = value;
    return S_OK;
  }
  // No other origin may load the scheme's addresses.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    // Both outputs are checked before either is written. The empty list is a success with count 0
    // and a null array, so the caller has nothing to free.
    if (count == nullptr || origins == nullptr) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  // Refuses a new list openly, because GetAllowedOrigins gives a fixed answer and could not report
  // it back.
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    return copy_flag(has_authority_, value);
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    has_authority_ = value;
    return S_OK;
  }

 private:
  BOOL treat_as_secure_ = TRUE;
  BOOL has_authority_ = TRUE;
};

// Each of the three interfaces brings its own IUnknown base. The single AddRef and Release here
// override all of them, so a reference taken through one interface can be released through
// another.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4,
                                 public ICoreWebView2EnvironmentOptions6,
                                 RefCounted {
 public:
  EnvironmentOptions() {
    ComPtr<ICoreWebView2CustomSchemeRegistration> scheme;
    // Attach takes over the initial count of 1, push_back copies the pointer and makes it 2, and
    // the end of the constructor drops it to 1, held by schemes_ alone.
    scheme.Attach(new SchemeRegistration());
    schemes_.push_back(scheme);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // COM compares objects by their IUnknown pointer, so that request must give the same base
    // every time. The casts matter as well: each interface sits at its own offset in the object,
    // and void** would accept an unadjusted pointer.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else if (IsEqualIID(iid, IID_ICoreWebView2EnvironmentOptions6)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions6*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Counts the reference handed out by whichever branch matched; the unmatched case has already
    // returned.
    add_ref();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_text(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    // Null means empty here and in the other text setters, since a std::wstring cannot be assigned
    // from a null pointer.
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_text(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  // The runtime checks that it is at least as new as the SDK the shell was built with.
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_text(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    return copy_flag(single_sign_on_, allow);
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (count == nullptr || registrations == nullptr) return E_POINTER;
    // The array is task memory that the caller frees, with one pointer per scheme: 8 bytes for the
    // single default registration in a 64-bit build.
    const std::size_t bytes = schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*);
    auto** list = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(bytes));
    if (list == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].Get();
      // The caller releases each entry, so each needs its own reference; without it, that release
      // would use up the one schemes_ holds.
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    // Replaces the whole list, including the default registration of the page's scheme. Clearing
    // comes first and drops the old references, so a caller passing the same objects back must
    // hold its own. Each ComPtr built below adds a reference.
    schemes_.clear();
    for (UINT32 i = 0; i < count; ++i) schemes_.emplace_back(registrations[i]);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_AreBrowserExtensionsEnabled(BOOL* value) override {
    return copy_flag(extensions_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AreBrowserExtensionsEnabled(BOOL value) override {
    extensions_ = value;
    return S_OK;
  }

 private:
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_ = TARNOVEK_WEBVIEW2_TARGET_VERSION;
  BOOL single_sign_on_ = FALSE;
  BOOL extensions_ = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

}  // namespace

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options() {
  ComPtr<ICoreWebView2EnvironmentOptions> options;
  options.Attach(new EnvironmentOptions());
  return options;
}

}  // namespace tarnovek::shell::webview2
