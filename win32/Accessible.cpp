/*
 * Answers WM_GETOBJECT for a control's client area by laying a name, role and default action over
 * the system's standard accessible object. AnswerGetObject creates the standard object, wraps it
 * in a TFacedAccessible and turns the wrapper into the message result; from then on reference
 * counting alone decides how long both live. The wrapper answers from the face only for the
 * control itself and only where the face has something to say, and passes other calls on. Doing
 * the face's default action posts kAccessiblePress to the control, whose own procedure has to act
 * on it.
 */
#include "win32/Accessible.h"

#include <oleacc.h>

#include <atomic>

namespace corvella::win32 {

namespace {

// __uuidof, not IID_IAccessible: the import library links that name as a
// function's thunk, not as the interface's identifier.
bool Self(const VARIANT &child)
{
    // Child ids other than CHILDID_SELF mean parts of the control, such as a row of a LISTBOX,
    // which the face says nothing about.
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

BSTR NewString(const std::wstring &text)
{
    // Null when memory runs out, which the callers turn into E_OUTOFMEMORY; otherwise the string
    // belongs to whoever asked and is theirs to free.
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The standard object of a control with a face over it. Whatever the face
// does not say is the standard object's answer, so a LISTBOX keeps its
// rows, an EDIT its value and its read-only state.
class TFacedAccessible final : public IAccessible
{
public:
    // Takes over the caller's reference to standard without adding one; the destructor gives it
    // back.
    TFacedAccessible(HWND control, IAccessible *standard, TAccessibleFace face)
        : m_control(control), m_standard(standard), m_face(std::move(face))
    {
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        // All three are answered with the same pointer, so calls made through any of them reach
        // the face first.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDispatch) || riid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible *>(this);
            AddRef();
            return S_OK;
        }
        // IOleWindow, IEnumVARIANT...: the standard object's.
        return m_standard->QueryInterface(riid, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because the members are gone after the delete.
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override { return m_standard->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo **info) override
    {
        return m_standard->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID locale,
                                            DISPID *ids) override
    {
        return m_standard->GetIDsOfNames(riid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID locale, WORD flags, DISPPARAMS *params,
                                     VARIANT *result, EXCEPINFO *exception, UINT *argument) override
    {
        return m_standard->Invoke(id, riid, locale, flags, params, result, exception, argument);
    }

    // IAccessible: the face's parts
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override
    {
        // An empty name in the face means it has none to give, so the standard object answers.
        if (!Self(child) || m_face.Name.empty())
            return m_standard->get_accName(child, name);
        if (name == nullptr)
            return E_POINTER;
        *name = NewString(m_face.Name);
        return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT *role) override
    {
        if (!Self(child) || m_face.Role == 0)
            return m_standard->get_accRole(child, role);
        if (role == nullptr)
            return E_POINTER;
        // The type tag must be set along with the value, since the caller reads the union by it.
        role->vt = VT_I4;
        role->lVal = m_face.Role;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT *state) override
    {
        // The standard object fills in the state first and bits are only added to it, so what it
        // reports, such as read-only, is kept.
        const HRESULT result = m_standard->get_accState(child, state);
        // A control that takes the focus says so, whatever its class is.
        if (SUCCEEDED(result) && Self(child) && state->vt == VT_I4
            && (GetWindowLongW(m_control, GWL_STYLE) & WS_TABSTOP) != 0) {
            state->lVal |= STATE_SYSTEM_FOCUSABLE;
            // GetFocus knows only the windows of the calling thread's queue, so this bit depends
            // on the call running on the control's thread.
            if (GetFocus() == m_control)
                state->lVal |= STATE_SYSTEM_FOCUSED;
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR *action) override
    {
        if (!Self(child) || m_face.DefaultAction.empty())
            return m_standard->get_accDefaultAction(child, action);
        if (action == nullptr)
            return E_POINTER;
        *action = NewString(m_face.DefaultAction);
        return *action != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        // The same condition as in get_accDefaultAction, so the action that is named is the one
        // that gets done.
        if (!Self(child) || m_face.DefaultAction.empty())
            return m_standard->accDoDefaultAction(child);
        // As a click would: after the call that asked, on the window's thread.
        PostMessageW(m_control, kAccessiblePress, 0, 0);
        // Returned before the control has handled the message, so success does not mean that the
        // press has taken effect.
        return S_OK;
    }

    // IAccessible: the standard object's
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch **parent) override { return m_standard->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG *count) override { return m_standard->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch **object) override
    {
        return m_standard->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR *value) override
    {
        return m_standard->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR *description) override
    {
        return m_standard->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR *help) override { return m_standard->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR *file, VARIANT child, LONG *topic) override
    {
        return m_standard->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR *shortcut) override
    {
        return m_standard->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *child) override { return m_standard->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT *children) override
    {
        return m_standard->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override { return m_standard->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(LONG *left, LONG *top, LONG *width, LONG *height, VARIANT child) override
    {
        return m_standard->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT *end) override
    {
        return m_standard->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT *child) override
    {
        return m_standard->accHitTest(x, y, child);
    }
    // This reaches the standard object only; a name in the face is still the one get_accName
    // gives.
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return m_standard->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override
    {
        return m_standard->put_accValue(child, value);
    }

private:
    // Private, so that the object can end only through Release and cannot be put on the stack or
    // deleted from outside.
    ~TFacedAccessible() { m_standard->Release(); }

    // Starts at 1 for the creator, which AnswerGetObject gives up with its own Release.
    std::atomic<ULONG> m_references{1};
    HWND m_control;
    IAccessible *m_standard;
    TAccessibleFace m_face;
};

} // namespace

LRESULT AnswerGetObject(HWND control, WPARAM wParam, LPARAM lParam, const TAccessibleFace &face, bool &handled)
{
    handled = false;
    // Object ids are negative 32-bit numbers that may reach a 64-bit lParam with or without sign
    // extension; comparing the low 32 bits matches both.
    if (static_cast<LONG>(lParam) != static_cast<LONG>(OBJID_CLIENT))
        return 0;
    IAccessible *standard = nullptr;
    // On failure handled is still false, so the control's own procedure gives the answer.
    if (FAILED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void **>(&standard)))
        || standard == nullptr)
        return 0;
    // From here the wrapper owns the reference to standard, which must not be released separately.
    auto *faced = new TFacedAccessible(control, standard, face);
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, faced);
    // LresultFromObject holds its own reference for the client if it succeeds. If it fails, this
    // is the last one and frees the wrapper and the standard object together.
    faced->Release();
    // Set even when the result is an error code, which is then passed on as the answer.
    handled = true;
    return result;
}

} // namespace corvella::win32
