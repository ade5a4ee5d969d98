// Table-driven IDispatch: one table per class serves GetIDsOfNames, Invoke and the type
// information that registration records; and Call, the script host's side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "com/bstr_variant.h"

namespace com {

// ---------------------------------------------------------------------------------------------
// Table-driven dispatch.
//
// A class lists its dual interface's members once; that table serves GetIDsOfNames, Invoke and
// the type information that registration records. Each row names the interface method itself
// (a pointer to member): Invoke coerces the DISPPARAMS arguments to the method's C++ parameter
// types and calls it, so the vtable and the dispatch paths run the same code. Example:
//
//   struct IThing : IDispatch {
//     static constexpr IID kIid = com::MakeGuid("{...}");
//     virtual HRESULT Find(int32_t* handle, BSTR name, BSTR* value) = 0;       // DISPID 1
//     virtual HRESULT put_Key(VARIANT* key) = 0;                                // DISPID 2
//   };
//   const com::Member kThingMembers[] = {
//       com::Method<&IThing::Find>(1, "Find", "method Find",
//           {com::In("handle", VT_INT), com::In("name"), com::RetVal("value")}),
//       com::PropertyPut<&IThing::put_Key>(2, "Key", "property Key", {com::In("key")}),
//   };
//   const com::DispatchTable Thing::kDispatch{IThing::kIid, "IThing", "IThing Interface",
//                                             kThingMembers};
//
// Parameter C++ types and their automation types (the first is the default, the others are
// chosen by naming the type in the row):
//   int32_t: VT_I4, VT_INT    int16_t: VT_BOOL, VT_I2    double: VT_R8, VT_DATE    float: VT_R4
//   BSTR: VT_BSTR             VARIANT*: VT_VARIANT
// An IDL `long` is int32_t here (C++ long has 64 bits on Linux); an IDL `int` is int32_t with
// VT_INT.
// Directions:
//   In      T (by value) or T* (read by reference; the pointee is valid for the call only);
//           VARIANT* in points at the caller's value, by-reference wrappers removed: read only.
//           An argument may arrive by value or by reference (VT_BYREF | x or VT_VARIANT |
//           VT_BYREF) and is converted as VariantChangeType does (with VARIANT_ALPHABOOL); a
//           BSTR argument that already is one is passed through without copying.
//   Out     VARIANT* only: the caller's VT_VARIANT | VT_BYREF variable (or a scratch VARIANT
//           when the argument came by value); write it with Variant::MoveTo.
//   RetVal  T*, last: a zeroed slot of the declared type that Invoke hands back as its result;
//           a BSTR written there belongs to the caller from then on.
// Rows are checked at compile time: a mismatch between the row and the signature fails the
// build with a call to one of the never-defined functions in com::detail.

enum class MemberKind : uint16_t {
  Method = DISPATCH_METHOD,
  PropertyGet = DISPATCH_PROPERTYGET,
  PropertyPut = DISPATCH_PROPERTYPUT,
};
enum class Direction : uint8_t { In, Out, RetVal };

struct Param {
  Direction direction = Direction::In;
  const char* name = "";
  VARTYPE type = VT_EMPTY;  // VT_EMPTY in a row: the default of the C++ type
  bool byRef = false;       // set from the C++ type
};
consteval Param In(const char* name, VARTYPE type = VT_EMPTY) {
  return {Direction::In, name, type};
}
consteval Param Out(const char* name) { return {Direction::Out, name, VT_VARIANT}; }
consteval Param RetVal(const char* name, VARTYPE type = VT_EMPTY) {
  return {Direction::RetVal, name, type};
}

inline constexpr size_t kMaxParams = 8;
class Invocation;
using Thunk = HRESULT (*)(IDispatch* self, Invocation& call);

struct Member {
  DISPID dispid;
  MemberKind kind;
  const char* name;
  const char* helpString;
  std::array<Param, kMaxParams> params;
  size_t paramCount;
  Thunk thunk;

  constexpr bool HasRetVal() const {
    return paramCount > 0 && params[paramCount - 1].direction == Direction::RetVal;
  }
  // The arguments a caller passes: every parameter but the retval.
  constexpr size_t ArgumentCount() const { return paramCount - (HasRetVal() ? 1 : 0); }
};

struct DispatchTable {
  IID iid;                 // the dual interface
  const char* name;        // "IThing"
  const char* helpString;  // "IThing Interface"
  std::span<const Member> members;

  // Names are matched without regard to case; only the member name is looked up (named
  // arguments are not supported), so a second name gets DISPID_UNKNOWN.
  HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, uint32_t count, DISPID* ids) const;
  // DISP_E_MEMBERNOTFOUND for an unknown DISPID or kind, DISP_E_BADPARAMCOUNT for a wrong
  // argument count, DISP_E_NONAMEDARGS for named arguments other than the DISPID_PROPERTYPUT of
  // a property put, DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW / DISP_E_PARAMNOTOPTIONAL for an
  // argument that cannot be converted (*argumentError = its index in rgvarg). A failure HRESULT
  // of the method becomes DISP_E_EXCEPTION with *exception filled from it and from the error
  // info it posted. Success codes of the method, S_FALSE included, are returned unchanged.
  // *result must be empty (or uninitialised) on entry; it receives the retval.
  HRESULT Invoke(IDispatch* self, DISPID dispid, const IID& iid, uint16_t flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 uint32_t* argumentError) const;
  const Member* Find(DISPID dispid, uint16_t flags) const;
};

// One argument, converted: `value` points at the caller's VARIANT (by-reference wrappers
// removed, in `view`) when it has the declared type already, else at `owned`.
struct Coerced {
  VARIANT view{};
  Variant owned;
  const VARIANT* value = nullptr;
};

// One Invoke call as the thunks of a row see it. Parameter indexes are declaration order.
class Invocation {
 public:
  Invocation(const Member& member, const DISPPARAMS& params, uint32_t* argumentError)
      : member_(member), params_(params), argumentError_(argumentError) {}

  Direction ParamDirection(size_t i) const { return member_.params[i].direction; }
  VARTYPE ParamType(size_t i) const { return member_.params[i].type; }
  HRESULT Coerce(size_t i, Coerced& out);
  HRESULT View(size_t i, VARIANT& view, VARIANT*& out);
  VARIANT* OutTarget(size_t i);  // the caller's variable, or nullptr when passed by value
  void SetResult(Variant&& value) { result_ = std::move(value); }
  Variant& Result() { return result_; }
  // Set once every argument is bound, just before the method runs.
  void MarkBound() { bound_ = true; }
  bool Bound() const { return bound_; }

 private:
  const VARIANT& Argument(size_t i) const;
  HRESULT Fail(size_t i, HRESULT hr);

  const Member& member_;
  const DISPPARAMS& params_;
  uint32_t* argumentError_;
  Variant result_;
  bool bound_ = false;
};

namespace detail {

// Never defined: a dispatch row that reaches one of them fails the build, naming the fault.
void RowHasMoreParametersThanTheMethod();
void RowHasFewerParametersThanTheMethod();
void RowHasTooManyParameters();
void ParameterTypeIsNotAnAutomationType();
void AutomationTypeDoesNotFitTheParameter();
void OutParameterMustBeVariantPointer();
void RetValMustBeAPointerAndComeLast();
void VariantMustBePassedByPointer();
void PropertyGetNeedsARetVal();
void PropertyPutNeedsAValueAndNoRetVal();

template <class T>
consteval VARTYPE DefaultType() {
  if constexpr (std::is_same_v<T, int32_t>) return VT_I4;
  else if constexpr (std::is_same_v<T, int16_t>) return VT_BOOL;
  else if constexpr (std::is_same_v<T, double>) return VT_R8;
  else if constexpr (std::is_same_v<T, float>) return VT_R4;
  else if constexpr (std::is_same_v<T, BSTR>) return VT_BSTR;
  else if constexpr (std::is_same_v<T, VARIANT>) return VT_VARIANT;
  else return VT_EMPTY;
}

template <class T>
consteval bool Fits(VARTYPE type) {
  if constexpr (std::is_same_v<T, int32_t>) return type == VT_I4 || type == VT_INT;
  else if constexpr (std::is_same_v<T, int16_t>) return type == VT_BOOL || type == VT_I2;
  else if constexpr (std::is_same_v<T, double>) return type == VT_R8 || type == VT_DATE;
  else return type == DefaultType<T>();
}

// A parameter type as the value it carries and whether it comes by pointer. BSTR is a value
// although C++ sees a pointer.
template <class A>
struct Shape {
  using Value = A;
  static constexpr bool kPointer = false;
};
template <class T>
struct Shape<T*> {
  using Value = T;
  static constexpr bool kPointer = true;
};
template <>
struct Shape<BSTR> {
  using Value = BSTR;
  static constexpr bool kPointer = false;
};

template <class A>
consteval Param Resolve(Param p, bool last) {
  using T = typename Shape<A>::Value;
  constexpr bool kPointer = Shape<A>::kPointer;
  if (DefaultType<T>() == VT_EMPTY) ParameterTypeIsNotAnAutomationType();
  if (p.direction == Direction::Out && !std::is_same_v<A, VARIANT*>)
    OutParameterMustBeVariantPointer();
  if (p.direction == Direction::RetVal && !(kPointer && last)) RetValMustBeAPointerAndComeLast();
  if (std::is_same_v<A, VARIANT>) VariantMustBePassedByPointer();
  if (p.type == VT_EMPTY) p.type = DefaultType<T>();
  if (!Fits<T>(p.type)) AutomationTypeDoesNotFitTheParameter();
  p.byRef = kPointer;
  return p;
}

// Where a value of type T sits in a VARIANT whose vt is its declared type.
template <class T>
T* Field(VARIANT& v) {
  if constexpr (std::is_same_v<T, int32_t>) return &v.lVal;
  else if constexpr (std::is_same_v<T, int16_t>) return &v.iVal;
  else if constexpr (std::is_same_v<T, double>) return &v.dblVal;
  else if constexpr (std::is_same_v<T, float>) return &v.fltVal;
  else return &v.bstrVal;
}

// What one parameter of a called method receives, bound from the Invocation.
template <class A>
class ValueSlot {  // a scalar or BSTR by value: [in]
 public:
  HRESULT Bind(Invocation& call, size_t i) { return call.Coerce(i, coerced_); }
  A Get() { return *Field<A>(const_cast<VARIANT&>(*coerced_.value)); }
  void Finish(Invocation&) {}

 private:
  Coerced coerced_;
};

template <class A>
class Slot : public ValueSlot<A> {};
template <>
class Slot<BSTR> : public ValueSlot<BSTR> {};

template <class T>
class Slot<T*> {
 public:
  HRESULT Bind(Invocation& call, size_t i) {
    direction_ = call.ParamDirection(i);
    if (direction_ == Direction::RetVal) {
      if constexpr (!std::is_same_v<T, VARIANT>) slot_.vt = call.ParamType(i);
      return S_OK;
    }
    if constexpr (std::is_same_v<T, VARIANT>) {
      if (direction_ == Direction::In) return call.View(i, coerced_.view, variant_);
      variant_ = call.OutTarget(i);
      if (!variant_) variant_ = &slot_;
      return S_OK;
    } else {
      return call.Coerce(i, coerced_);
    }
  }
  T* Get() {
    if constexpr (std::is_same_v<T, VARIANT>) {
      return direction_ == Direction::RetVal ? &slot_ : variant_;
    } else {
      return direction_ == Direction::RetVal ? Field<T>(slot_)
                                             : Field<T>(const_cast<VARIANT&>(*coerced_.value));
    }
  }
  void Finish(Invocation& call) {
    if (direction_ == Direction::RetVal) call.SetResult(std::move(slot_));
  }

 private:
  Direction direction_ = Direction::In;
  Coerced coerced_;
  Variant slot_;  // the retval, or the scratch target of an [out] passed by value
  VARIANT* variant_ = nullptr;
};

template <auto Fn>
struct MemberTraits;
template <class C, class... A, HRESULT (C::*Fn)(A...)>
struct MemberTraits<Fn> {
  static constexpr size_t kCount = sizeof...(A);

  template <size_t... I>
  static consteval void ResolveAll(std::array<Param, kMaxParams>& out, const Param* in,
                                   std::index_sequence<I...>) {
    ((out[I] = Resolve<A>(in[I], I + 1 == sizeof...(A))), ...);
  }

  // The thunk of a row: binds every argument, stops at the first that does not convert, calls
  // the method and, when it succeeds, hands its retval to the Invocation.
  static HRESULT Call(IDispatch* self, Invocation& call) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] std::tuple<Slot<A>...> slots;
      HRESULT hr = S_OK;
      (void)((SUCCEEDED(hr = std::get<I>(slots).Bind(call, I))) && ...);
      if (FAILED(hr)) return hr;
      call.MarkBound();
      hr = (static_cast<C*>(self)->*Fn)(std::get<I>(slots).Get()...);
      if (SUCCEEDED(hr)) (std::get<I>(slots).Finish(call), ...);
      return hr;
    }(std::index_sequence_for<A...>{});
  }
};

template <auto Fn>
consteval Member MakeMember(MemberKind kind, DISPID dispid, const char* name,
                            const char* helpString, std::initializer_list<Param> params) {
  using Traits = MemberTraits<Fn>;
  if (params.size() > kMaxParams) RowHasTooManyParameters();
  if (params.size() > Traits::kCount) RowHasMoreParametersThanTheMethod();
  if (params.size() < Traits::kCount) RowHasFewerParametersThanTheMethod();
  Member m{dispid, kind, name, helpString, {}, Traits::kCount, &Traits::Call};
  Traits::ResolveAll(m.params, params.begin(), std::make_index_sequence<Traits::kCount>{});
  if (kind == MemberKind::PropertyGet && !m.HasRetVal()) PropertyGetNeedsARetVal();
  if (kind == MemberKind::PropertyPut && (m.HasRetVal() || m.paramCount == 0))
    PropertyPutNeedsAValueAndNoRetVal();
  return m;
}

}  // namespace detail

template <auto Fn>
consteval Member Method(DISPID dispid, const char* name, const char* helpString,
                        std::initializer_list<Param> params = {}) {
  return detail::MakeMember<Fn>(MemberKind::Method, dispid, name, helpString, params);
}
template <auto Fn>
consteval Member PropertyGet(DISPID dispid, const char* name, const char* helpString,
                             std::initializer_list<Param> params) {
  return detail::MakeMember<Fn>(MemberKind::PropertyGet, dispid, name, helpString, params);
}
template <auto Fn>
consteval Member PropertyPut(DISPID dispid, const char* name, const char* helpString,
                             std::initializer_list<Param> params) {
  return detail::MakeMember<Fn>(MemberKind::PropertyPut, dispid, name, helpString, params);
}

// ---------------------------------------------------------------------------------------------
// One IDispatch::Invoke of member `dispid` with `args` already in DISPPARAMS order (the last
// argument first): a property put names its value DISPID_PROPERTYPUT, as Invoke requires.
HRESULT InvokeMember(IDispatch* object, DISPID dispid, uint16_t flags, std::span<VARIANT> args,
                     VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError);

// Script-host style calls, for clients and tests: looks `name` up and invokes it with `args` in
// their natural order (reversed into DISPPARAMS here); a property put passes its last argument
// as the DISPID_PROPERTYPUT value. `args` belong to the caller.
HRESULT Call(IDispatch* object, std::u16string_view name, uint16_t flags,
             std::initializer_list<VARIANT> args = {}, VARIANT* result = nullptr,
             EXCEPINFO* exception = nullptr, uint32_t* argumentError = nullptr);

}  // namespace com
