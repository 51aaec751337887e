/*
 * Answers an accessibility request for the log view with an IAccessible that wraps the system's
 * standard client object for the window. Answer creates the standard object, wraps it in
 * TextAccessible, hands the wrapper to LresultFromObject and then drops its own reference, so the
 * wrapper lives only as long as its clients hold it. For the view itself the wrapper reports a
 * text role, adds read-only to the standard state, returns the window's current text as the value,
 * gives a fixed name and refuses value changes. Every other call, and every call for another
 * child, goes to the standard object unchanged.
 */
#include "windows/log_view/log_view_accessible.h"

#include <oleacc.h>

#include <string>

#include "windows/wide_text.h"

namespace windows_backend {
namespace {

// True only for a VT_I4 child id equal to CHILDID_SELF; an id held in any other variant type
// counts as a child and is passed through.
bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// IAccessible over the standard client object: role, state and value are the
// text's; everything else is the standard object's.
class TextAccessible final : public IAccessible {
 public:
  // Takes over the caller's reference to standard, which Release gives up once the count reaches
  // zero; view is only remembered, not owned.
  TextAccessible(HWND view, IAccessible* standard) : view_(view), standard_(standard) {}

  // All three interfaces are answered with the same pointer, since IAccessible derives from
  // IDispatch and IUnknown; any other interface gets a null pointer and E_NOINTERFACE, so the
  // standard object is never handed out directly.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IDispatch) || iid == __uuidof(IAccessible)) {
      *object = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  // Interlocked so that references taken on other threads are counted; at zero the standard
  // object's reference goes first, then the wrapper deletes itself, and the count returned is the
  // one after the decrement.
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      standard_->Release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // IDispatch: the standard object's, which describes IAccessible.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return standard_->GetTypeInfoCount(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
    return standard_->GetTypeInfo(index, locale, info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override {
    return standard_->GetIDsOfNames(iid, names, count, locale, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argument) override {
    return standard_->Invoke(id, iid, locale, flags, params, result, exception, argument);
  }

  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
    // Children keep the standard object's role; only the view itself is reported as text.
    if (!IsSelf(child)) return standard_->get_accRole(child, role);
    if (role == nullptr) return E_INVALIDARG;
    role->vt = VT_I4;
    role->lVal = ROLE_SYSTEM_TEXT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
    // The standard state is taken first and read-only is added only when that call succeeded, was
    // for the view itself and gave a VT_I4, so a failure or any other result type passes through
    // untouched.
    const HRESULT result = standard_->get_accState(child, state);
    if (SUCCEEDED(result) && IsSelf(child) && state->vt == VT_I4) {
      state->lVal |= STATE_SYSTEM_READONLY;
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
    if (!IsSelf(child)) return standard_->get_accValue(child, value);
    if (value == nullptr) return E_INVALIDARG;
    *value = nullptr;
    // The out value is cleared before this check, so a destroyed window leaves no stale string
    // behind and is reported as disconnected.
    if (IsWindow(view_) == FALSE) return RPC_E_DISCONNECTED;
    const std::wstring text = WindowTextOf(view_);
    *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // The explicit length copies the whole text; a null result here means the allocation failed.
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Writes are refused for every child, in line with the read-only state.
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_ACCESSDENIED; }

  // The rest: the standard client object's answers.
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
    return standard_->get_accParent(parent);
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
    return standard_->get_accChildCount(count);
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override {
    return standard_->get_accChild(child, object);
  }
  // Named as on Linux; the standard object would take the window's text, the whole log.
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
    // Children keep their standard names; only the view itself gets the fixed name below.
    if (!IsSelf(child)) return standard_->get_accName(child, name);
    if (name == nullptr) return E_INVALIDARG;
    *name = SysAllocString(L"日志");
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
    return standard_->get_accDescription(child, text);
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override {
    return standard_->get_accHelp(child, help);
  }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
    return standard_->get_accHelpTopic(file, child, topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
    return standard_->get_accKeyboardShortcut(child, keys);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override {
    return standard_->get_accFocus(child);
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
    return standard_->get_accSelection(children);
  }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
    return standard_->get_accDefaultAction(child, action);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override {
    return standard_->accSelect(flags, child);
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                        VARIANT child) override {
    return standard_->accLocation(left, top, width, height, child);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override {
    return standard_->accNavigate(direction, start, end);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG left, LONG top, VARIANT* child) override {
    return standard_->accHitTest(left, top, child);
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
    return standard_->accDoDefaultAction(child);
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override {
    return standard_->put_accName(child, name);
  }

 private:
  // Private so that the object can only be destroyed through Release.
  ~TextAccessible() = default;

  // Starts at one: the reference held by whoever called new, which Answer drops once
  // LresultFromObject has taken its own.
  LONG references_ = 1;
  HWND view_;
  // Owned reference to the standard client object, given up in Release.
  IAccessible* standard_;
};

}  // namespace

// flags is passed to LresultFromObject as given; 0 is returned when the standard object cannot be
// created, so no object is offered.
LRESULT LogViewAccessible::Answer(HWND view, WPARAM flags) {
  IAccessible* standard = nullptr;
  if (FAILED(CreateStdAccessibleObject(view, static_cast<LONG>(OBJID_CLIENT), __uuidof(IAccessible),
                                       reinterpret_cast<void**>(&standard)))) {
    return 0;
  }
  auto* accessible = new TextAccessible(view, standard);
  const LRESULT result = LresultFromObject(__uuidof(IAccessible), flags, accessible);
  // LresultFromObject keeps its own reference when it succeeds; dropping ours leaves the wrapper
  // to the client, or deletes it at once when that call failed.
  accessible->Release();
  return result;
}

}  // namespace windows_backend
