// The rewrite plan for "Known IDE Packages": which values go, which are written back, in what order.
#include <gtest/gtest.h>

#include "engine/ImportHooking.h"
#include "installer/Registration.h"

#include <string>
#include <vector>

namespace {

// Builds a string value as the registry stores it, as raw bytes with the terminating null
// included: L"a" becomes (1 + 1) * 2 = 4 bytes.
TRegValue Str(const std::wstring& name, const std::wstring& data, DWORD type = REG_SZ) {
  TRegValue v;
  v.Name = name;
  v.Type = type;
  const BYTE* b = reinterpret_cast<const BYTE*>(data.c_str());
  v.Data.assign(b, b + (data.size() + 1) * 2);
  return v;
}

// Reduces values to their names in the same order, so comparing two vectors checks both the
// selection and the sequence.
std::vector<std::wstring> Names(const std::vector<TRegValue>& values) {
  std::vector<std::wstring> names;
  for (auto& v : values) names.push_back(v.Name);
  return names;
}

TEST(KnownPackagesPlan, OrderAndStaleRegistrations) {
  const std::wstring s = L"C:\\Users\\me\\Documents\\RAD Studio\\7.0\\Experts\\BrevantoStartup.bpl";
  struct TCase {
    const char* Title;
    std::vector<TRegValue> Values;
    std::vector<std::wstring> Stale, Others;
  } cases[] = {
      {"others keep their order", {Str(L"A", L"a"), Str(L"B", L"b"), Str(L"C", L"c")}, {}, {L"A", L"B", L"C"}},
      {"our own value is written anew, whatever its case",
       {Str(L"A", L"a"), Str(L"c:\\users\\ME\\documents\\rad studio\\7.0\\experts\\brevantostartup.bpl", L"x"),
        Str(L"B", L"b")},
       {},
       {L"A", L"B"}},
      {"registrations from other folders are stale",
       {Str(L"D:\\old\\BrevantoStartup.bpl", L"brevanto STARTUP"), Str(L"A", L"a"),
        Str(L"E:\\older\\BrevantoStartup.bpl", L"Brevanto Startup", REG_EXPAND_SZ)},
       {L"D:\\old\\BrevantoStartup.bpl", L"E:\\older\\BrevantoStartup.bpl"},
       {L"A"}},
      {"data only resembling ours stays", {Str(L"A", L"Brevanto Startup 2"), Str(L"B", L"Brevanto")}, {}, {L"A", L"B"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Title);
    // The value named like the startup path, in whatever case, must be in neither list, since the
    // rewrite sets it separately. Stale values are told by their data: the whole text has to match
    // without regard to case, for REG_EXPAND_SZ as well, so "Brevanto Startup 2" stays among the
    // others.
    TKnownPackagesPlan plan = PlanKnownPackages(c.Values, s);
    EXPECT_EQ(Names(plan.Stale), c.Stale);
    EXPECT_EQ(Names(plan.Others), c.Others);
  }
}

// Values that are not ours have to survive the rewrite bit for bit, so a REG_DWORD must not be
// treated as text, nor a REG_EXPAND_SZ come back as REG_SZ.
TEST(KnownPackagesPlan, OthersAreWrittenBackWithTheirTypeAndBytes) {
  TRegValue dword;
  dword.Name = L"Odd";
  dword.Type = REG_DWORD;
  dword.Data = {1, 2, 3, 4};
  TKnownPackagesPlan plan = PlanKnownPackages({dword, Str(L"X", L"x", REG_EXPAND_SZ)}, L"S");
  ASSERT_EQ(plan.Others.size(), 2u);
  EXPECT_EQ(plan.Others[0].Type, DWORD(REG_DWORD));
  EXPECT_EQ(plan.Others[0].Data, dword.Data);
  EXPECT_EQ(plan.Others[1].Type, DWORD(REG_EXPAND_SZ));
}

}  // namespace

// The rewrite itself, watched through the test program's own import cells of RegSetValueExW and
// RegDeleteValueW (Wine lists values sorted by name, so the listing cannot show the order): the
// startup package's value is written before any other value is written back, and every other
// value is deleted before it is written again.
namespace {

// Both recorders append here, one entry for each call, so the vector holds sets and deletes in the
// one order in which they happened.
std::vector<std::wstring> Events;
// The recorders forward through these pointers. Calling the API by name would go through the
// redirected import cell and lead back into the recorder without end.
decltype(&RegSetValueExW) RealSet = nullptr;
decltype(&RegDeleteValueW) RealDelete = nullptr;

// Logs before forwarding, so a call that fails is listed too. A null name, which means the key's
// default value, is logged as "set " with nothing after it.
LSTATUS WINAPI RecordSet(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  Events.push_back(L"set " + std::wstring(name ? name : L""));
  return RealSet(key, name, reserved, type, data, size);
}
LSTATUS WINAPI RecordDelete(HKEY key, LPCWSTR name) {
  Events.push_back(L"delete " + std::wstring(name ? name : L""));
  return RealDelete(key, name);
}

}  // namespace

TEST(KnownPackagesRewrite, StartupPackageIsWrittenBeforeTheOthersAreWrittenBack) {
  const std::wstring path = L"Software\\BrevantoInstallerTest\\Known IDE Packages";
  const std::wstring startup = L"C:\\Experts\\BrevantoStartup.bpl";
  // Clears what an interrupted earlier run may have left, because extra values would add events.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\BrevantoInstallerTest");
  {
    // Seeded before the import cells are redirected, so these three writes are not among the
    // events. One value is a stale registration, the other two are foreign packages.
    TRegKey key;
    ASSERT_TRUE(key.OpenOrCreate(path));
    key.WriteString(L"$(BDS)\\bin\\coreide140.bpl", L"Core IDE");
    key.WriteString(L"D:\\old\\BrevantoStartup.bpl", L"Brevanto Startup");
    key.WriteString(L"$(BDS)\\bin\\dcc.bpl", L"Delphi");
  }
  HMODULE self = GetModuleHandleW(nullptr);
  void* set = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegSetValueExW"));
  void* del = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"advapi32.dll"), "RegDeleteValueW"));
  // The real addresses must be in place before the cells are replaced, or the first recorded call
  // would jump through a null pointer.
  RealSet = reinterpret_cast<decltype(RealSet)>(set);
  RealDelete = reinterpret_cast<decltype(RealDelete)>(del);
  ASSERT_TRUE(ReplaceDllImport(self, L"advapi32.dll", set, reinterpret_cast<void*>(&RecordSet)));
  ASSERT_TRUE(ReplaceDllImport(self, L"advapi32.dll", del, reinterpret_cast<void*>(&RecordDelete)));
  Events.clear();
  {
    TRegKey key;
    ASSERT_TRUE(key.OpenWrite(path));
    RewriteKnownPackages(key, startup);
  }
  // The same replacement with the roles swapped: the recorder is looked for and the real function
  // put back, so the clean-up below and later tests call the API directly.
  ReplaceDllImport(self, L"advapi32.dll", reinterpret_cast<void*>(&RecordSet), set);
  ReplaceDllImport(self, L"advapi32.dll", reinterpret_cast<void*>(&RecordDelete), del);

  // The listing order of the values read is Wine's (by name); the plan keeps it for the others.
  std::vector<std::wstring> others;
  // Takes the order of the foreign values from the sets themselves: "set $(BDS)\bin\dcc.bpl" loses
  // its four leading characters and leaves the name. The startup value is left out, so two names
  // must remain.
  for (auto& e : Events)
    if (e.rfind(L"set ", 0) == 0 && e != L"set " + startup) others.push_back(e.substr(4));
  ASSERT_EQ(others.size(), 2u);
  // Six events in all. Both deletes come before the first set and run in the same order as the
  // sets, so a rewrite that deleted and set one value at a time would fail here.
  const std::vector<std::wstring> expected = {L"delete D:\\old\\BrevantoStartup.bpl", L"set " + startup,
                                              L"delete " + others[0], L"delete " + others[1],
                                              L"set " + others[0], L"set " + others[1]};
  EXPECT_EQ(Events, expected);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\BrevantoInstallerTest");
}
