/*
 * Makes late-bound calls on COM automation objects: a name is resolved to a DISPID, the call is
 * made, and the returned VARIANT is converted to an object pointer or a whole number. All calls
 * pass through the local Invoke, which turns a callee's failure into a C++ exception, so callers
 * only handle results.
 */
#include "win/web/automation.h"

#include <string>

#include "core/error.h"
#include "core/web/full_page.h"
#include "win/common/handle.h"
#include "win/common/text.h"

namespace tivolen::win {

namespace {

DISPID IdOf(IDispatch* object, const wchar_t* name) {
    if (!object) ThrowHresult(E_POINTER);
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    CheckHr(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    return id;
}

// No named arguments are passed, so this serves reads and method calls but not property puts. COM
// expects several arguments in reverse order; the callers here pass one at most.
Variant Invoke(IDispatch* object, DISPID id, WORD flags, VARIANT* args, UINT argCount) {
    if (!object) ThrowHresult(E_POINTER);
    DISPPARAMS params{args, nullptr, argCount, 0};
    Variant result;
    EXCEPINFO exception{};
    UINT badArg = 0;
    const HRESULT hr =
        object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.put(), &exception, &badArg);
    // The callee's strings are ours to free, whichever way this ends.
    const BstrHandle source(exception.bstrSource);
    const BstrHandle helpFile(exception.bstrHelpFile);
    const BstrHandle description(exception.bstrDescription);
    // The callee's own text wins, then its scode, then the bare DISP_E_EXCEPTION through CheckHr.
    // An empty description with scode E_FAIL therefore throws E_FAIL.
    if (hr == DISP_E_EXCEPTION && description && *description.get()) throw Error(Narrow(description.get()));
    if (hr == DISP_E_EXCEPTION && FAILED(exception.scode)) ThrowHresult(exception.scode);
    CheckHr(hr);
    return result;
}

}  // namespace

Variant GetPropertyById(IDispatch* object, DISPID id) {
    return Invoke(object, id, DISPATCH_PROPERTYGET, nullptr, 0);
}

Variant GetProperty(IDispatch* object, const wchar_t* name) {
    return GetPropertyById(object, IdOf(object, name));
}

Variant GetItem(IDispatch* object, const wchar_t* name, long index) {
    const DISPID id = IdOf(object, name);
    Variant arg;
    arg.get()->vt = VT_I4;
    arg.get()->lVal = index;
    // Both flags are set because objects differ in exposing an indexed item as a method or as a
    // property.
    return Invoke(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, arg.get(), 1);
}

// Empty, null and a null pointer inside the VARIANT all give null; a value that is no object, such
// as a number, throws a type mismatch.
ComPtr<IDispatch> DispatchOrNull(const Variant& value) {
    const VARIANT& v = *value.get();
    ComPtr<IDispatch> object;
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return nullptr;
        case VT_DISPATCH:
            object = v.pdispVal;
            return object;
        case VT_UNKNOWN:
            if (v.punkVal) CheckHr(v.punkVal->QueryInterface(IID_PPV_ARGS(object.put())));
            return object;
        case VT_DISPATCH | VT_BYREF:
            if (v.ppdispVal) object = *v.ppdispVal;
            return object;
        default:
            ThrowHresult(DISP_E_TYPEMISMATCH);
    }
}

ComPtr<IDispatch> DispatchOf(const Variant& value) {
    ComPtr<IDispatch> object = DispatchOrNull(value);
    Require(object);
    return object;
}

// Going through text gives numbers and strings one path: VT_I4 12 and the string "12" both reach
// the parser as "12". A null BSTR is read as an empty string.
int WholeNumberOf(const Variant& value) {
    Variant text;
    CheckHr(::VariantChangeType(text.get(), const_cast<VARIANT*>(value.get()), 0, VT_BSTR));
    const BSTR b = text.get()->bstrVal;
    return web::ParsePageNumber(Narrow(b ? std::wstring_view(b, ::SysStringLen(b)) : std::wstring_view()));
}

}  // namespace tivolen::win
