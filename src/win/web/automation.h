#pragma once
// Small tools for talking to COM objects: late-bound reads by automation name (the
// document's scroll sizes are read that way, so any object that answers to the names serves).
// Failures become errors with the system's text (win/common/error.h).
#include <windows.h>
#include <oaidl.h>

#include "win/common/com.h"
#include "win/common/error.h"
#include "win/common/handle.h"

namespace tivolen::win {

// A call that succeeded but handed back no object is as useless as one that failed.
template <class T>
T* Require(const ComPtr<T>& p) {
    if (!p) ThrowHresult(E_POINTER);
    return p.Get();
}

// object.name, read as a property.
Variant GetProperty(IDispatch* object, const wchar_t* name);
// The property with the given dispatch identifier.
Variant GetPropertyById(IDispatch* object, DISPID id);
// object.name(index): a method or a parameterized property, as collections' item is.
Variant GetItem(IDispatch* object, const wchar_t* name, long index);

// The object a value holds (VT_DISPATCH, or VT_UNKNOWN that offers IDispatch); nullptr for
// VT_EMPTY, VT_NULL and a null object. Raises for any other kind of value.
ComPtr<IDispatch> DispatchOrNull(const Variant& value);
// Like DispatchOrNull, but nothing is an error too.
ComPtr<IDispatch> DispatchOf(const Variant& value);
// The value converted to text and read as a whole number; raises when it is none.
int WholeNumberOf(const Variant& value);

}  // namespace tivolen::win
