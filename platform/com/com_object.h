// Reference counting and identity of a COM object that may be aggregated.
//
// A class derives from its interfaces and from ComObjectRoot, puts
// VX_COM_FORWARD_IUNKNOWN in its body and answers its own interfaces (all
// but IUnknown) in FindInterface. Its IUnknown methods forward to the
// controlling unknown: the outer object under aggregation, else the object's
// own inner unknown. A live object holds a lock on its module.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com_module.h"

namespace vx::com {

class ComObjectRoot {
 public:
  ComObjectRoot(const ComObjectRoot&) = delete;
  ComObjectRoot& operator=(const ComObjectRoot&) = delete;

  // The object's own, non-delegating IUnknown.
  IUnknown* InnerUnknown() { return &inner_; }

 protected:
  ComObjectRoot(ComModule& module, IUnknown* outer) : module_(module), controlling_(outer ? outer : &inner_) {
    module_.Lock();
  }
  virtual ~ComObjectRoot() { module_.Unlock(); }

  // The interface of this object for riid, or null (not AddRef'ed).
  virtual void* FindInterface(REFIID riid) = 0;

  ComModule& Module() { return module_; }
  IUnknown* Controlling() { return controlling_; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(ComObjectRoot& owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
      if (!object) return E_POINTER;
      void* found = riid == IID_IUnknown ? static_cast<IUnknown*>(this) : owner_.FindInterface(riid);
      *object = found;
      if (!found) return E_NOINTERFACE;
      // The interface's AddRef goes to the controlling unknown, as it must.
      static_cast<IUnknown*>(found)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    STDMETHODIMP_(ULONG) Release() override {
      const LONG n = InterlockedDecrement(&refs_);
      if (n == 0) delete &owner_;
      return static_cast<ULONG>(n);
    }

   private:
    ComObjectRoot& owner_;
    LONG refs_ = 0;
  };

  ComModule& module_;
  Inner inner_{*this};
  IUnknown* controlling_;
};

// The creator of an object map entry for class T (constructor T(ComModule&,
// IUnknown* outer)). Under aggregation riid is IID_IUnknown and the inner
// unknown is handed out.
template <class T>
HRESULT CreateComObject(ComModule& module, IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  T* created = new (std::nothrow) T(module, outer);
  if (!created) return E_OUTOFMEMORY;
  IUnknown* inner = created->InnerUnknown();
  inner->AddRef();
  const HRESULT hr = inner->QueryInterface(riid, object);
  inner->Release();  // frees the object when riid was refused
  return hr;
}

}  // namespace vx::com

// The IUnknown methods of a class built on ComObjectRoot.
#define VX_COM_FORWARD_IUNKNOWN                                                            \
  STDMETHODIMP QueryInterface(REFIID riid, void** object) override {                       \
    return Controlling()->QueryInterface(riid, object);                                    \
  }                                                                                        \
  STDMETHODIMP_(ULONG) AddRef() override { return Controlling()->AddRef(); }               \
  STDMETHODIMP_(ULONG) Release() override { return Controlling()->Release(); }
