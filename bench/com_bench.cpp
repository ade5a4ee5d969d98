// The cost of late binding: Invoke through the dispatch table against a direct vtable call,
// and the conversions a script host's arguments go through.
#include <benchmark/benchmark.h>

#include "com/objects.h"

namespace {

// IUnknown's three methods and IDispatch's four fill slots 0 to 6, so Twice lands in vtable slot 7
// and Echo in slot 8.
struct IBench : IDispatch {
  static constexpr IID kIid = com::MakeGuid("{0B7E3C52-6A1D-4F8E-9C2B-5D4A3E2F1B60}");
  virtual HRESULT Twice(int32_t* handle, int32_t* result) = 0;
  virtual HRESULT Echo(BSTR text, BSTR* result) = 0;
};

class Bench final : public com::Object<Bench, IBench> {
 public:
  static const com::DispatchTable kDispatch;
  // Doubles the integer behind the pointer: a handle of 21 gives a result of 42.
  HRESULT Twice(int32_t* handle, int32_t* result) override {
    *result = *handle * 2;
    return S_OK;
  }
  // Copies the text into a new BSTR of the same length. A null allocation is reported as
  // E_OUTOFMEMORY.
  HRESULT Echo(BSTR text, BSTR* result) override {
    *result = SysAllocStringLen(text, SysStringLen(text));
    return *result ? S_OK : E_OUTOFMEMORY;
  }
};

// The DISPIDs 1 and 2 here are the ones the Invoke benchmarks pass directly. Twice takes its
// handle as VT_INT and returns its result as the return value.
const com::Member kMembers[] = {
    com::Method<&IBench::Twice>(1, "Twice", "method Twice",
                                {com::In("handle", VT_INT), com::RetVal("result")}),
    com::Method<&IBench::Echo>(2, "Echo", "method Echo", {com::In("text"), com::RetVal("result")}),
};
const com::DispatchTable Bench::kDispatch{IBench::kIid, "IBench", "IBench Interface", kMembers};

com::ComPtr<IBench> NewBench() {
  com::ComPtr<IBench> bench;
  com::CreateInstance<Bench>(nullptr, IBench::kIid, bench.ReceiveVoid());
  return bench;
}

// The reference: an early-bound client calling slot 7 (Twice) of the vtable, as a client
// written in C would; the compiler cannot see through it.
void BM_VtableCall(benchmark::State& state) {
  com::ComPtr<IBench> bench = NewBench();
  using Twice = HRESULT (*)(IBench*, int32_t*, int32_t*);
  // Reads the object's vtable pointer and takes entry 7 once, so the loop pays only an indirect
  // call.
  const Twice twice = (*reinterpret_cast<Twice**>(bench.Get()))[7];
  int32_t handle = 21, result = 0;
  for (auto _ : state) {
    IBench* target = bench.Get();
    // Passing the pointer through DoNotOptimize keeps the compiler from treating the target as
    // known and inlining or hoisting the call.
    benchmark::DoNotOptimize(target);
    twice(target, &handle, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_VtableCall);

void BM_InvokeHandleByReference(benchmark::State& state) {
  com::ComPtr<IBench> bench = NewBench();
  int32_t handle = 21;
  // A by-reference VARIANT, so dispatch must follow the reference to reach the int. The DISPPARAMS
  // carries one argument and no named ones.
  VARIANT argument = com::ByRef(handle, VT_INT);
  DISPPARAMS params{&argument, nullptr, 1, 0};
  for (auto _ : state) {
    com::Variant result;
    // Calls DISPID 1 (Twice) with no name lookup, which isolates the cost of Invoke itself.
    bench->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
  }
}
BENCHMARK(BM_InvokeHandleByReference);

void BM_InvokeNumericText(benchmark::State& state) {
  com::ComPtr<IBench> bench = NewBench();
  // Gives the number as the text "21", so each call also pays for turning it into Twice's VT_INT
  // parameter.
  com::Variant argument(u"21");
  DISPPARAMS params{&argument, nullptr, 1, 0};
  for (auto _ : state) {
    com::Variant result;
    bench->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.lVal);
  }
}
BENCHMARK(BM_InvokeNumericText);

void BM_InvokeTextInTextOut(benchmark::State& state) {
  com::ComPtr<IBench> bench = NewBench();
  com::Variant argument(u"merchant reserved text");
  DISPPARAMS params{&argument, nullptr, 1, 0};
  for (auto _ : state) {
    com::Variant result;
    // DISPID 2 (Echo): a text in and a newly allocated text out on each iteration.
    bench->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    benchmark::DoNotOptimize(result.bstrVal);
  }
}
BENCHMARK(BM_InvokeTextInTextOut);

void BM_CallByName(benchmark::State& state) {
  com::ComPtr<IBench> bench = NewBench();
  int32_t handle = 21;
  for (auto _ : state) {
    com::Variant result;
    // Resolves the name on every call, here spelled in lower case against the table's Twice,
    // before invoking. This is the lookup that BM_InvokeHandleByReference skips by passing DISPID
    // 1.
    com::Call(bench.Get(), u"twice", DISPATCH_METHOD, {com::ByRef(handle, VT_INT)}, &result);
    benchmark::DoNotOptimize(result.lVal);
  }
}
BENCHMARK(BM_CallByName);

void BM_DoubleToText(benchmark::State& state) {
  com::Variant number(1234.5678);
  for (auto _ : state) {
    com::Variant text;
    // Measures one double-to-BSTR conversion with flags 0, the kind a script host applies to
    // numeric arguments.
    VariantChangeType(&text, &number, 0, VT_BSTR);
    benchmark::DoNotOptimize(text.bstrVal);
  }
}
BENCHMARK(BM_DoubleToText);

}  // namespace
