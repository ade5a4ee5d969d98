// The COM subset that the modules and their clients need, with the Windows x64 binary layouts:
// types, interfaces, BSTR and VARIANT handling, table-driven IDispatch, object and class-factory
// plumbing, self-registration against a registry store file, and activation by ProgID.
//
// Windows names (HRESULT, BSTR, VARIANT, SysAllocString, CoCreateInstance, ...) live at global
// scope as on Windows; the helpers of this platform live in namespace com.
//
// Ownership, as COM has it:
// - [in] BSTR / VARIANT arguments belong to the caller: the callee reads them and frees nothing.
// - [out] and [out, retval] BSTRs / VARIANTs that a call returns belong to the caller, who frees
//   them (SysFreeString / VariantClear, or by holding them in com::Bstr / com::Variant).
// - An [out] VARIANT* may hold an old value: write it with com::Variant::MoveTo (or
//   VariantClear it first) so that the old value is freed, never overwrite it blindly.
// - Interface pointers returned by QueryInterface, CreateInstance, CoCreateInstance,
//   GetErrorInfo carry one reference that the receiver releases (com::ComPtr does it).
// BSTRs are plain malloc blocks, so a BSTR allocated by one module may be freed by another.
//
// Thread-safety: everything here may be called from any thread. Reference counts and the module
// lock count are atomic; the registry store and the table of loaded modules have their locks.
// There are no apartments: threading models are recorded at registration and otherwise ignored.
#pragma once

#include "com/boundary.h"
#include "com/bstr_variant.h"
#include "com/dispatch.h"
#include "com/objects.h"
#include "com/registry.h"
#include "com/types.h"
