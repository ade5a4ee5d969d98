// The registrar and the registry store: ATL script rules, the file, and concurrent updates.
#include <thread>
#include <vector>

#include "com/registry.h"
#include "temp_store.h"

namespace {

using Registry = TempStore;

// One script that uses every construct checked below: a ProgID with a CLSID subkey, NoRemove
// parents, a ForceRemove class key, named values declared with val, a quoted key name, the %%
// escape, %MODULE% substitution, a d value and Delete.
constexpr std::string_view kScript = R"(
HKCR
{
	Thing.Prog = s 'Thing Class'
	{
		CLSID = s '{5C1E7A2B-93D4-4F0A-8B6E-2D7C9A0F1E34}'
	}
	NoRemove CLSID
	{
		ForceRemove {5C1E7A2B-93D4-4F0A-8B6E-2D7C9A0F1E34} = s 'Thing Class'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'Sub Key' = s '100%% sure'
			Count = d '10'
		}
	}
	NoRemove Shared
	{
		val Marker = s 'x'
		Mine = s 'p'
	}
	Delete Obsolete
}
)";

constexpr std::string_view kClassKey = "CLSID\\{5C1E7A2B-93D4-4F0A-8B6E-2D7C9A0F1E34}";

std::string Key(std::string_view tail) { return std::string(kClassKey) + std::string(tail); }

TEST_F(Registry, RegisterWritesKeysValuesAndTheModulePath) {
  // The path, with its apostrophe and space, replaces %MODULE% as it is and is not read as script;
  // true means register.
  ASSERT_EQ(com::RunRegistryScript(kScript, "/opt/it's here/libthing.so", true), S_OK);
  EXPECT_EQ(com::RegistryValue("Thing.Prog"), "Thing Class");
  // Key paths are looked up without regard to case.
  EXPECT_EQ(com::RegistryValue("thing.prog\\clsid"), "{5C1E7A2B-93D4-4F0A-8B6E-2D7C9A0F1E34}");
  EXPECT_EQ(com::RegistryValue(Key("\\InprocServer32")), "/opt/it's here/libthing.so");
  EXPECT_EQ(com::RegistryValue(Key("\\InprocServer32"), "threadingmodel"), "Both");
  // '%%' in a script string becomes a single '%'.
  EXPECT_EQ(com::RegistryValue(Key("\\Sub Key")), "100% sure");
  // A d value reads back as the decimal text "10".
  EXPECT_EQ(com::RegistryValue(Key("\\Count")), "10");
  EXPECT_EQ(com::RegistryValue("Shared", "Marker"), "x");
  // The result tests false when either the value or the key is missing.
  EXPECT_FALSE(com::RegistryValue(Key("\\InprocServer32"), "Other"));
  EXPECT_FALSE(com::RegistryValue("Nowhere"));
  // Direct subkeys only, whatever case the path is asked in.
  EXPECT_EQ(com::RegistrySubkeys("clsid\\{5c1e7a2b-93d4-4f0a-8b6e-2d7c9a0f1e34}"),
            (std::vector<std::string>{"Count", "InprocServer32", "Sub Key"}));
  EXPECT_TRUE(com::RegistrySubkeys(Key("\\Count")).empty());
  EXPECT_TRUE(com::RegistrySubkeys("Nowhere").empty());
  // The store file puts the full key path in brackets, the default value after @, and each named
  // value in quotes.
  EXPECT_NE(StoreText().find("[" + Key("\\InprocServer32") +
                             "]\n@=\"/opt/it's here/libthing.so\"\n\"ThreadingModel\"=\"Both\"\n"),
            std::string::npos)
      << StoreText();
}

TEST_F(Registry, ForceRemoveDeleteAndNoRemove) {
  // Keys left by earlier registrations, and keys of other modules.
  ASSERT_EQ(com::RunRegistryScript(R"(HKCR {
      NoRemove CLSID { {5C1E7A2B-93D4-4F0A-8B6E-2D7C9A0F1E34} { Stale { Deeper } } Other = s 'o' }
      Obsolete { Sub }
      NoRemove Shared { Foreign }
    })",
                                   "", true),
            S_OK);
  ASSERT_EQ(com::RunRegistryScript(kScript, "/m.so", true), S_OK);
  EXPECT_FALSE(com::RegistryKeyExists(Key("\\Stale")));  // ForceRemove rewrote the class key
  EXPECT_FALSE(com::RegistryKeyExists("Obsolete"));      // Delete removed it
  // NoRemove CLSID leaves keys that are not the script's untouched.
  EXPECT_TRUE(com::RegistryKeyExists("CLSID\\Other"));

  // Adds a key beneath Thing.Prog that kScript does not name.
  ASSERT_EQ(com::RunRegistryScript(R"(HKCR { Thing.Prog { Foreign } })", "", true), S_OK);
  // false unregisters.
  ASSERT_EQ(com::RunRegistryScript(kScript, "/m.so", false), S_OK);
  EXPECT_FALSE(com::RegistryKeyExists(kClassKey));  // ForceRemove: all of it
  EXPECT_TRUE(com::RegistryKeyExists("CLSID"));     // NoRemove
  EXPECT_TRUE(com::RegistryKeyExists("CLSID\\Other"));
  EXPECT_TRUE(com::RegistryKeyExists("Thing.Prog\\Foreign"));  // kept: not the script's
  EXPECT_FALSE(com::RegistryKeyExists("Thing.Prog\\CLSID"));
  EXPECT_TRUE(com::RegistryKeyExists("Shared\\Foreign"));
  // Under NoRemove Shared, only the script's own key Mine and value Marker go; Shared and its
  // Foreign key stay.
  EXPECT_FALSE(com::RegistryKeyExists("Shared\\Mine"));
  EXPECT_FALSE(com::RegistryValue("Shared", "Marker"));

  ASSERT_EQ(com::RunRegistryScript(R"(HKCR { Thing.Prog { Foreign } })", "", false), S_OK);
  // Unregistering the script that names Foreign removes it, and then Thing.Prog, which is now
  // empty.
  EXPECT_FALSE(com::RegistryKeyExists("Thing.Prog"));  // nothing foreign left beneath it
}

TEST_F(Registry, SyntaxErrorsChangeNothing) {
  // Each script breaks one rule: an unterminated string, a missing closing brace, a root other
  // than HKCR, an unknown %...% variable, a lone %, val at the root, the unsupported b type, an
  // unquoted value, a d value that is not decimal, a backslash in a key name, an empty key name,
  // and an extra closing brace.
  const std::string_view bad[] = {
      "HKCR { Key = s 'unterminated }",
      "HKCR { Key = s 'value'",
      "HKLM { Key }",
      "HKCR { Key = s '%OTHER%' }",
      "HKCR { Key = s '50%' }",
      "HKCR { val AtRoot = s 'x' }",
      "HKCR { Key = b '0102' }",
      "HKCR { Key = s unquoted }",
      "HKCR { Key = d '12x' }",
      "HKCR { 'a\\b' }",
      "HKCR { '' }",
      "HKCR { Key } }",
  };
  for (std::string_view script : bad) {
    EXPECT_EQ(com::RunRegistryScript(script, "/m.so", true), DISP_E_EXCEPTION) << script;
    // The store file is not even created, so a failing script writes nothing at all.
    EXPECT_FALSE(std::filesystem::exists(store_)) << script;
  }
  std::string deep = "HKCR {";
  for (int i = 0; i < 100; ++i) deep += " K {";
  // The braces are balanced, yet 100 nested levels are refused, so nesting depth is limited.
  deep += std::string(101, '}');
  EXPECT_EQ(com::RunRegistryScript(deep, "", true), DISP_E_EXCEPTION);
}

TEST_F(Registry, StoreFileKeepsAnyTextAndRefusesAMalformedFile) {
  // The key and value names contain a quote and a backslash, and the value contains a newline, a
  // quote and a backslash.
  ASSERT_EQ(com::RunRegistryScript("HKCR { Odd { val 'q\"b\\s' = s '%MODULE%' } }",
                                   "line\nbreak \"quoted\" back\\slash", true),
            S_OK);
  // Both the key and the value name are matched without regard to case.
  EXPECT_EQ(com::RegistryValue("ODD", "Q\"B\\S"), "line\nbreak \"quoted\" back\\slash");
  // In the file a newline is written as \n, a quote as \" and a backslash as \\.
  EXPECT_NE(StoreText().find("\"q\\\"b\\\\s\"=\"line\\nbreak \\\"quoted\\\" back\\\\slash\""),
            std::string::npos)
      << StoreText();

  // The store is overwritten with a quoted name that is never closed.
  std::ofstream(store_) << "[Key]\n\"broken\n";
  EXPECT_FALSE(com::RegistryValue("Key", "broken"));
  // A malformed store reads as empty, but writing to it is refused with REGDB_E_READREGDB rather
  // than replacing the file.
  EXPECT_EQ(com::RunRegistryScript("HKCR { Other }", "", true), REGDB_E_READREGDB);
}

// A host that names the store is not moved by the environment, on its own thread only, until
// it hands the choice back.
TEST_F(Registry, StoreNamedByTheHostOutranksTheEnvironmentOnItsThread) {
  const std::string named = directory_ + "/named.reg";
  // Names the store for this thread only.
  com::UseRegistryStore(named);
  ASSERT_EQ(com::RunRegistryScript(kScript, "/lib/libthing.so", true), S_OK);
  // The environment is changed after the host has named its store, and it does not move this
  // thread.
  setenv("COM_REGISTRY_FILE", (directory_ + "/chosen-by-a-page.reg").c_str(), 1);
  EXPECT_EQ(com::RegistryStorePath(), named);
  EXPECT_EQ(com::RegistryValue("Thing.Prog"), "Thing Class");
  std::string elsewhere;
  // Another thread still follows the environment.
  std::thread([&] { elsewhere = com::RegistryStorePath(); }).join();
  EXPECT_EQ(elsewhere, directory_ + "/chosen-by-a-page.reg");
  // An empty name hands the choice back to the environment.
  com::UseRegistryStore("");
  EXPECT_EQ(com::RegistryStorePath(), directory_ + "/chosen-by-a-page.reg");
  // The environment's store never received the registration, which went to the named file.
  EXPECT_FALSE(com::RegistryValue("Thing.Prog"));
  EXPECT_TRUE(std::filesystem::exists(named));
  // Nothing was written to the fixture's own store either.
  EXPECT_FALSE(std::filesystem::exists(store_));
}

TEST_F(Registry, ConcurrentRegistrationsKeepEveryKey) {
  // 4 threads times 5 scripts make 20 registrations under the same Concurrent key.
  constexpr int kThreads = 4, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Each thread and iteration gets its own key, with the value passed as the module path:
        // t=2, i=3 gives T2_3 = "203".
        const std::string script = "HKCR { NoRemove Concurrent { T" + std::to_string(t) + "_" +
                                   std::to_string(i) + " = s '%MODULE%' } }";
        EXPECT_EQ(com::RunRegistryScript(script, std::to_string(t * 100 + i), true), S_OK);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // All 20 values must be present, so no registration's write replaced another's.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(com::RegistryValue("Concurrent\\T" + std::to_string(t) + "_" + std::to_string(i)),
                std::to_string(t * 100 + i));
}

}  // namespace
