// The rewrite plan for "Known IDE Packages": which values go, which are written back, in what order.
#include <gtest/gtest.h>

#include "installer/Registration.h"

namespace {

TRegValue Str(const std::wstring& name, const std::wstring& data, DWORD type = REG_SZ) {
  TRegValue v;
  v.Name = name;
  v.Type = type;
  const BYTE* b = reinterpret_cast<const BYTE*>(data.c_str());
  v.Data.assign(b, b + (data.size() + 1) * 2);
  return v;
}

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
    TKnownPackagesPlan plan = PlanKnownPackages(c.Values, s);
    EXPECT_EQ(Names(plan.Stale), c.Stale);
    EXPECT_EQ(Names(plan.Others), c.Others);
  }
}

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
