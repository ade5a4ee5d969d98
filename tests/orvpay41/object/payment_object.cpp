/*
 * Builds a test fixture that loads the payment module the way a script host would. SetUp creates a
 * fresh temporary directory, copies the built module into it and points COM_REGISTRY_FILE at a
 * registry store inside it. It then registers the module, resolves the ProgID to a CLSID and
 * creates the object as IDispatch. The helpers call methods by name through that object, passing
 * the handle by reference first. TearDown releases the object before asking COM to free unused
 * libraries, then deletes the directory.
 */
#include "payment_object.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "com/dispatch.h"
#include "com/registry.h"
#include "identifiers.h"
#include "module_support.h"

namespace fs = std::filesystem;

void PaymentModule::SetUp() {
  // mkdtemp rewrites the trailing XXXXXX in place, so it needs the writable buffer of `pattern`,
  // not a copy.
  std::string pattern = (fs::temp_directory_path() / "orvpay41_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // Assigned only after mkdtemp has filled in the unique name.
  directory_ = pattern;
  fs::create_directory(directory_ / "log");
  module_ = (directory_ / "liborvpay41.so").string();
  fs::copy_file(ORVPAY41_MODULE_PATH, module_);
  // Set before registration and CLSIDFromProgID so that both use the store in this test's own
  // directory; the final 1 overwrites any earlier value.
  setenv("COM_REGISTRY_FILE", (directory_ / "registry.reg").c_str(), 1);
  ASSERT_EQ(test::Register(module_).status, 0);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"ORVtx41.ORVtx41", &clsid), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             object_.ReceiveVoid()),
            S_OK);
}

void PaymentModule::TearDown() {
  // The object is released first so the fixture holds nothing when unused libraries are freed.
  object_.Reset();
  CoFreeUnusedLibraries();
  unsetenv("COM_REGISTRY_FILE");
  fs::remove_all(directory_);
}

HRESULT PaymentModule::Call(const char16_t* method, int32_t handle,
                            std::initializer_list<std::u16string> texts, VARIANT* result) {
  std::vector<com::Variant> args;
  // Each text becomes one VARIANT argument, in the order given.
  for (const std::u16string& text : texts) args.emplace_back(text);
  // The handle always goes first and by reference, typed VT_INT.
  VARIANT byRef = com::ByRef(handle, VT_INT);
  // At most two texts are passed; the default case forwards only args[0] and args[1].
  switch (args.size()) {
    case 0: return com::Call(object_.Get(), method, DISPATCH_METHOD, {byRef}, result);
    case 1: return com::Call(object_.Get(), method, DISPATCH_METHOD, {byRef, args[0]}, result);
    default:
      return com::Call(object_.Get(), method, DISPATCH_METHOD, {byRef, args[0], args[1]}, result);
  }
}

int32_t PaymentModule::Initialize() {
  com::Variant handle;
  // Initialize takes one empty string, and the new handle is read from intVal of the result.
  EXPECT_EQ(com::Call(object_.Get(), u"Initialize", DISPATCH_METHOD, {com::Variant(u"")},
                      &handle),
            S_OK);
  return handle.intVal;
}

void PaymentModule::SetField(int32_t handle, const std::u16string& name,
                             const std::u16string& value) {
  EXPECT_EQ(Call(u"SetField", handle, {name, value}), S_OK);
}

std::u16string PaymentModule::GetResult(int32_t handle, const std::u16string& name) {
  com::Variant result;
  EXPECT_EQ(Call(u"GetResult", handle, {name}, &result), S_OK);
  // GetResult must answer with a BSTR for the View conversion to be meaningful.
  EXPECT_EQ(result.vt, VT_BSTR);
  return std::u16string(com::View(result.bstrVal));
}

std::string PaymentModule::ReadLog(const std::string& type, const std::string& mid) const {
  // The file name is "ORV" + type + "_" + mid + "_" + today's FileDate stamp + ".log", under log/.
  const fs::path path = directory_ / "log" /
                        ("ORV" + type + "_" + mid + "_" +
                         orv::GetTimeStamp(orv::StampFormat::FileDate) + ".log");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // If the file cannot be opened, nothing is copied and the result is an empty string.
  text << in.rdbuf();
  return text.str();
}
