// COM objects made from C++ callables: the SDK's completion and event handlers are interfaces
// with one Invoke method, and the shell answers them with lambdas. (mingw-w64 has no usable
// WRL Callback, and its __uuidof needs declarations the SDK header does not make, so the
// interface's IID is passed in.)
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

namespace tarnovek::shell::webview2 {

namespace detail {

// COM objects end through Release in their own final class, never by a delete through an
// interface pointer; the SDK's interfaces have no virtual destructor by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Method>
struct InvokeOf;
template <class Interface, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  template <class Fn>
  class Object final : public Interface {
   public:
    Object(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
      if (out == nullptr) return E_POINTER;
      if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
      const ULONG left = --refs_;
      if (left == 0) delete this;
      return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

   private:
    std::atomic<ULONG> refs_{1};
    const IID iid_;
    Fn fn_;
  };
};
#pragma GCC diagnostic pop

}  // namespace detail

// A new handler object that runs `fn` on Invoke.
template <class Interface, class Fn>
Microsoft::WRL::ComPtr<Interface> make_callback(const IID& iid, Fn fn) {
  using Object = typename detail::InvokeOf<decltype(&Interface::Invoke)>::template Object<Fn>;
  Microsoft::WRL::ComPtr<Interface> handler;
  handler.Attach(new Object(iid, std::move(fn)));
  return handler;
}

}  // namespace tarnovek::shell::webview2
