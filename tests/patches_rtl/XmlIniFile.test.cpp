// "RTL.XmlIniFile" on the stand-in xmlrtl140.bpl: one indented document, every ini operation on the
// host class and on the replacement with equal results; the saved documents differ only by the
// blank lines the host leaves where it deleted. Instances stay TXmlIniFile; a subclass made before
// the patch keeps its own allocation; after finalization the slot is back and older instances work.
#include "tests/patches_rtl/RtlCalls.h"

#include "patches/rtl/RtlPatches.h"
#include "delphi/ClassTable.h"
#include "delphi/HostClasses.h"
#include "delphi/RtlImports.h"
#include "delphi/XmlIntf.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

using namespace testsupport;
namespace I = tinifile_slot;

namespace {

// A section is a child of the root, and its keys are children with the section's own tag and a
// Name attribute. The values include a non-number, an empty one and an element without a name, for
// the defaults and the listings.
const wchar_t kDoc[] =
    L"<Settings>\r\n"
    L"  <Main>\r\n"
    L"    <Main Name=\"Width\">640</Main>\r\n"
    L"    <Main Name=\"Flag\">TRUE</Main>\r\n"
    L"    <Main Name=\"Bad\">x12</Main>\r\n"
    L"    <Main Name=\"Empty\"></Main>\r\n"
    L"    <Main>no name</Main>\r\n"
    L"  </Main>\r\n"
    L"  <Other_Section>\r\n"
    L"    <Other_Section Name=\"a\">1</Other_Section>\r\n"
    L"    <Other_Section Name=\"b\">2</Other_Section>\r\n"
    L"    <Other_Section Name=\"c\">3</Other_Section>\r\n"
    L"  </Other_Section>\r\n"
    L"  <Single>\r\n"
    L"    <Single Name=\"only\">v</Single>\r\n"
    L"  </Single>\r\n"
    L"</Settings>";

const wchar_t kXml[] = L"xmlrtl140.bpl";

void* HostClass() { return ModuleExport(kXml, xmlini::kClass); }
// Taken from the object's own class, so one call reaches the host's method on a host instance and
// the replacement's on a patched one.
const void* Op(void* Ini, int Slot) { return ClassView::Of(Ini).VirtualMethod(Slot); }

// The 1 is the constructor's allocation flag: it makes the constructor obtain the object through
// the class's NewInstance slot, which is the slot the patch changes.
void* NewIni(const void* Class, void* Node)
{
    return HostCall<void*(const void*, uint32_t, void*)>(rtlcalls::Export(xmlini::kCreate, kXml), Class, 1u, Node);
}

std::string U(const UnicodeString& S) { return Utf8(S.Str()); }

// Does not own Obj; the tests free it themselves, before they release the document it works on.
struct TIni {
    void* Obj;
    std::string ReadString(const wchar_t* S, const wchar_t* K, const wchar_t* D)
    {
        UnicodeString Us(S), Uk(K), Ud(D), R;
        HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*, wchar_t**)>(Op(Obj, I::ReadString), Obj, Us.Raw(),
                                                                                         Uk.Raw(), Ud.Raw(), R.Var());
        return U(R);
    }
    void WriteString(const wchar_t* S, const wchar_t* K, const wchar_t* V)
    {
        UnicodeString Us(S), Uk(K), Uv(V);
        HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(Op(Obj, I::WriteString), Obj, Us.Raw(), Uk.Raw(),
                                                                              Uv.Raw());
    }
    int ReadInteger(const wchar_t* S, const wchar_t* K, int D)
    {
        UnicodeString Us(S), Uk(K);
        return HostCall<int(void*, const wchar_t*, const wchar_t*, int)>(Op(Obj, I::ReadInteger), Obj, Us.Raw(), Uk.Raw(), D);
    }
    void WriteInteger(const wchar_t* S, const wchar_t* K, int V)
    {
        UnicodeString Us(S), Uk(K);
        HostCall<void(void*, const wchar_t*, const wchar_t*, int)>(Op(Obj, I::WriteInteger), Obj, Us.Raw(), Uk.Raw(), V);
    }
    bool ReadBool(const wchar_t* S, const wchar_t* K, bool D)
    {
        UnicodeString Us(S), Uk(K);
        return HostCall<bool(void*, const wchar_t*, const wchar_t*, bool)>(Op(Obj, I::ReadBool), Obj, Us.Raw(), Uk.Raw(), D);
    }
    void WriteBool(const wchar_t* S, const wchar_t* K, bool V)
    {
        UnicodeString Us(S), Uk(K);
        HostCall<void(void*, const wchar_t*, const wchar_t*, bool)>(Op(Obj, I::WriteBool), Obj, Us.Raw(), Uk.Raw(), V);
    }
    bool ValueExists(const wchar_t* S, const wchar_t* K)
    {
        UnicodeString Us(S), Uk(K);
        return HostCall<bool(void*, const wchar_t*, const wchar_t*)>(Op(Obj, I::ValueExists), Obj, Us.Raw(), Uk.Raw());
    }
    // A list operation on a list that already holds "junk".
    std::string List(int Slot, const wchar_t* S)
    {
        // The entry put in beforehand shows whether an operation clears the list or appends to it,
        // and the replacement has to do the same as the host.
        void* L = Rtl_TStringList_Create(RtlClass::TStringList(), 1);
        UnicodeString Junk(L"junk"), Us(S);
        Rtl_TStringList_Add(L, Junk.Raw());
        // ReadSections takes no section name, so it needs a call of another shape; passing the
        // name would put it where the list is expected.
        if (Slot == I::ReadSections)
            HostCall<void(void*, void*)>(Op(Obj, Slot), Obj, L);
        else
            HostCall<void(void*, const wchar_t*, void*)>(Op(Obj, Slot), Obj, Us.Raw(), L);
        std::string R;
        for (int J = 0; J < Rtl_TStringList_GetCount(L); ++J) {
            UnicodeString Item;
            Rtl_TStringList_Get(L, J, Item.Var());
            R += U(Item) + ";";
        }
        Rtl_TObject_Free(L);
        return R;
    }
    void EraseSection(const wchar_t* S)
    {
        UnicodeString Us(S);
        HostCall<void(void*, const wchar_t*)>(Op(Obj, I::EraseSection), Obj, Us.Raw());
    }
    void DeleteKey(const wchar_t* S, const wchar_t* K)
    {
        UnicodeString Us(S), Uk(K);
        HostCall<void(void*, const wchar_t*, const wchar_t*)>(Op(Obj, I::DeleteKey), Obj, Us.Raw(), Uk.Raw());
    }
};

// The returned BSTR belongs to the caller and is freed here. A null one reads as empty text.
std::string SavedText(void* Node)
{
    BSTR T = StandIn<BSTR (*)(void*)>(kXml, "StandInXmlText")(Node);
    std::string R = Utf8(std::wstring_view(T ? T : L"", T ? SysStringLen(T) : 0));
    SysFreeString(T);
    return R;
}

// Results are matched by position between the two runs, and the test reads the first two by index,
// so new operations go after those.
struct TScenario {
    std::vector<std::string> Results;
    std::string Text;
    std::string ClassName;
};

// Loads the document afresh, so both runs start from the same text. The steps build on each other:
// reads of the original, then writes, listings that include the new keys, and last the deletions
// and the saved text.
TScenario RunScenario()
{
    TScenario R;
    void* Root = StandIn<void* (*)(const wchar_t*)>(kXml, "StandInXmlLoad")(kDoc);
    EXPECT_NE(Root, nullptr);
    TIni Ini{NewIni(HostClass(), Root)};
    // The replacement's instances must still report the host's class name, since code may look at
    // it.
    R.ClassName = std::string(ClassView::Of(Ini.Obj).Name());
    EXPECT_TRUE(ClassView::Of(Ini.Obj).InheritsFrom(HostClass()));
    auto& Out = R.Results;
    Out.push_back(Ini.ReadString(L"Main", L"Width", L"d"));
    Out.push_back(Ini.ReadString(L"Main", L"width", L"d")); // names compare exactly
    Out.push_back(Ini.ReadString(L"Nope", L"Width", L"d"));
    Out.push_back(Ini.ReadString(L"Main", L"Empty", L"d"));
    Out.push_back(std::to_string(Ini.ReadInteger(L"Main", L"Width", -1)));
    Out.push_back(std::to_string(Ini.ReadInteger(L"Main", L"Bad", -1)));
    Out.push_back(std::to_string(Ini.ReadInteger(L"Main", L"Empty", -2)));
    Out.push_back(std::to_string(Ini.ReadInteger(L"Main", L"Missing", -3)));
    Out.push_back(std::to_string(Ini.ReadBool(L"Main", L"Flag", false)));
    Out.push_back(std::to_string(Ini.ReadBool(L"Main", L"Bad", true)));
    Out.push_back(std::to_string(Ini.ReadBool(L"Main", L"Missing", true)));
    Out.push_back(std::to_string(Ini.ReadBool(L"Main", L"Empty", true)));
    Out.push_back(std::to_string(Ini.ValueExists(L"Main", L"Width")));
    Out.push_back(std::to_string(Ini.ValueExists(L"Main", L"Empty")));
    Out.push_back(std::to_string(Ini.ValueExists(L"Nope", L"Width")));
    // The name has a blank where the element has an underscore, so this must reach the existing
    // Other_Section and not add a second one.
    Ini.WriteString(L"Other Section", L"d", L"4");
    Ini.WriteString(L"New Sec", L"k", L"v");
    // The same key written twice: the read below shows which value stays.
    Ini.WriteString(L"New Sec", L"k", L"w");
    Ini.WriteString(L"Path\\X", L"p", L"1");
    Ini.WriteInteger(L"New Sec", L"n", -42);
    Ini.WriteBool(L"New Sec", L"b", true);
    Ini.WriteBool(L"New Sec", L"f", false);
    Out.push_back(Ini.ReadString(L"New Sec", L"k", L""));
    Out.push_back(std::to_string(Ini.ReadInteger(L"New Sec", L"n", 0)));
    Out.push_back(std::to_string(Ini.ReadBool(L"New Sec", L"b", false)));
    Out.push_back(std::to_string(Ini.ReadBool(L"New Sec", L"f", true)));
    Out.push_back(Ini.List(I::ReadSection, L"Other Section"));
    Out.push_back(Ini.List(I::ReadSection, L"Nope"));
    Out.push_back(Ini.List(I::ReadSections, nullptr));
    Out.push_back(Ini.List(I::ReadSectionValues, L"Main"));
    Ini.DeleteKey(L"Other Section", L"b");
    // Removes the section's only key, which leaves the element itself behind, empty.
    Ini.DeleteKey(L"Single", L"only");
    // A missing section must be accepted by the deletions too, without creating anything.
    Ini.DeleteKey(L"Nope", L"x");
    Ini.EraseSection(L"Main");
    Ini.EraseSection(L"Nope");
    Out.push_back(Ini.List(I::ReadSectionValues, L"Other Section"));
    Out.push_back(Ini.List(I::ReadSections, nullptr));
    R.Text = SavedText(Root);
    Rtl_TObject_Free(Ini.Obj);
    StandIn<void (*)(void*)>(kXml, "StandInXmlRelease")(Root);
    return R;
}

// The element structure: white space between tags dropped, empty elements written one way.
std::string Structure(const std::string& Xml)
{
    // The order matters: a section emptied by the host may still hold a line break, and only once
    // that is dropped does it become an open and close pair that the second step can write as one
    // empty element.
    std::string S = std::regex_replace(Xml, std::regex(">\\s+<"), "><");
    return std::regex_replace(S, std::regex("<([A-Za-z_]+)></\\1>"), "<$1/>");
}
// A line counts as blank when only spaces or tabs stand between two line ends; plain indentation
// before a tag does not match.
bool HasBlankLine(const std::string& Text) { return std::regex_search(Text, std::regex("\n[ \t]*\r?\n")); }

} // namespace

TEST(XmlIniFile, ReplacementAsTheHostWithoutTheBlankLines)
{
    ASSERT_NE(LoadStandIn(kXml), nullptr);
    ASSERT_NE(HostClass(), nullptr);
    void** Slot = ClassView(HostClass()).SlotAddr(vmt::NewInstance);
    // Kept to undo the trial below and to prove at the end that finalization restores it.
    void* BaseNewInstance = *Slot;
    // Static, so the class outlives the objects made from it.
    static TDerivedClass Own(HostClass(), "TOwnIniFile"); // made before the patch

    const TScenario Host = RunScenario();
    EXPECT_EQ(Host.ClassName, "TXmlIniFile");
    EXPECT_EQ(Host.Results[0], "640");
    EXPECT_EQ(Host.Results[1], "d");
    EXPECT_TRUE(HasBlankLine(Host.Text)) << Host.Text; // the host's defect

    // The NewInstance slot holding something else: failed, nothing written.
    {
        // Any address other than the expected one will do; nothing creates an instance while it is
        // in the slot.
        void* Other = reinterpret_cast<void*>(&Rtl_TObject_Free);
        WriteCode(Slot, &Other, 4);
        ResetRegistry();
        XMLIniFilePerformance::Install();
        EXPECT_EQ(PatchState(L"RTL.XmlIniFile"), "failed ");
        EXPECT_EQ(*Slot, Other);
        // Put back before the real installation, which would otherwise refuse in the same way.
        WriteCode(Slot, &BaseNewInstance, 4);
    }

    ResetRegistry();
    XMLIniFilePerformance::Install();
    ASSERT_EQ(PatchState(L"RTL.XmlIniFile"), "applied");
    EXPECT_NE(*Slot, BaseNewInstance);

    const TScenario Patched = RunScenario();
    EXPECT_EQ(Patched.ClassName, "TXmlIniFile");
    EXPECT_EQ(Patched.Results, Host.Results);
    EXPECT_FALSE(HasBlankLine(Patched.Text)) << Patched.Text;
    // Compares the documents without their white space, so the blank lines may differ but a lost
    // or misplaced element may not.
    EXPECT_EQ(Structure(Patched.Text), Structure(Host.Text)) << Patched.Text << "\n---\n" << Host.Text;
    // The section whose only key was deleted must stay as an empty element, with no leftover line
    // break inside.
    EXPECT_NE(Patched.Text.find("<Single/>"), std::string::npos) << Patched.Text;
    EXPECT_NE(Patched.Text.find("<New_Sec>"), std::string::npos);
    EXPECT_NE(Patched.Text.find("<Path_X>"), std::string::npos);

    // A subclass of the host class keeps its own allocation.
    void* Root = StandIn<void* (*)(const wchar_t*)>(kXml, "StandInXmlLoad")(kDoc);
    // Created while the patch is active: the exact class must come back, not the replacement.
    void* Mine = NewIni(Own.Ref(), Root);
    EXPECT_EQ(ClassView::Of(Mine).Ref(), Own.Ref());
    Rtl_TObject_Free(Mine);

    // After finalization: the slot is back, an instance made while patched still works.
    TIni Older{NewIni(HostClass(), Root)};
    // Remembered as a class other than the host's, which proves that the older instance really is
    // a patched one.
    const void* ReplacementClass = ClassView::Of(Older.Obj).Ref();
    EXPECT_NE(ReplacementClass, HostClass());
    XMLIniFilePerformance::Finalize();
    EXPECT_EQ(*Slot, BaseNewInstance);
    // Finalization may restore the slot but must leave the replacement class usable, because this
    // instance still calls its methods through it.
    EXPECT_EQ(Older.ReadString(L"Main", L"Width", L""), "640");
    Older.DeleteKey(L"Single", L"only");
    EXPECT_NE(SavedText(Root).find("<Single/>"), std::string::npos);
    Rtl_TObject_Free(Older.Obj);
    TIni Fresh{NewIni(HostClass(), Root)};
    // Tests for the very class, since a replacement instance would also pass as a descendant.
    EXPECT_EQ(ClassView::Of(Fresh.Obj).Ref(), HostClass());
    Rtl_TObject_Free(Fresh.Obj);
    // Released last, because each of the instances above was created on this document.
    StandIn<void (*)(void*)>(kXml, "StandInXmlRelease")(Root);
}
