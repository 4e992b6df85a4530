// RtlProbe.dll: an expert loaded after Brevanto.dll in the stand-in IDE. Its wizard entry runs the
// run-time library's string, file-name, mask and project-writer routines of the running IDE on
// fixed data and reports the results in one message box (recorded in bds.exe's transcript), one
// "name: result" line each. The results must not depend on which patches are in place.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostString.h"
#include "delphi/ProjectWriter.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlStringExports.h"
#include "delphi/RtlSystem.h"
#include "delphi/RtlVariants.h"
#include "delphi/XmlIntf.h"
#include "delphi/XmlNodeCalls.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The module must already be loaded, because GetModuleHandleW finds modules but does not load
// them. Looking the name up at each call means the probe runs whatever the export leads to at that
// moment.
void* Export(const wchar_t* Module, const char* Name)
{
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(Module), Name));
}
void* Rtl(const char* Name) { return Export(rtlname::kRtl, Name); }

// Characters outside ASCII become '?', so the report does not depend on the code page of the ANSI
// message box.
std::string Narrow(std::wstring_view S)
{
    std::string R;
    for (wchar_t C : S) R += C < 128 ? char(C) : '?';
    return R;
}

// Calls a routine that takes one string and returns one. The result travels as an extra last
// argument, the address of a string variable, so R must exist before the call. Str2 does the same
// with two inputs.
std::string Str1(const char* Name, const wchar_t* S, const wchar_t* Module = rtlname::kRtl)
{
    UnicodeString A(S), R;
    HostCall<void(const wchar_t*, wchar_t**)>(Export(Module, Name), A.Raw(), R.Var());
    return Narrow(R.Str());
}
std::string Str2(const char* Name, const wchar_t* S1, const wchar_t* S2)
{
    UnicodeString A(S1), B(S2), R;
    HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Rtl(Name), A.Raw(), B.Raw(), R.Var());
    return Narrow(R.Str());
}
int Int2(const char* Name, const wchar_t* S1, const wchar_t* S2)
{
    UnicodeString A(S1), B(S2);
    return HostCall<int(const wchar_t*, const wchar_t*)>(Rtl(Name), A.Raw(), B.Raw());
}

// The Boolean result of AnsiSameText is masked with 0xFF because Int2 reads a whole int, while a
// Delphi Boolean defines the low byte alone. Pos counts from 1 and takes the substring first, so
// "cab" in "abcabcab" gives 3. The accented letter shows as '?' whether or not its case changed.
std::string Strings()
{
    return Str1(rtlname::Trim, L"  x y\t") + "|" + Str1(rtlname::UpperCase, L"abc\x00e9") + "|" +
           Str1(rtlname::AnsiLowerCase, L"MiXeD") + "|" + std::to_string(Int2(rtlname::AnsiCompareText, L"abc", L"ABD")) +
           "|" + std::to_string(Int2(rtlname::AnsiSameText, L"", L"") & 0xFF) + "|" +
           std::to_string(Int2(rtlname::Pos, L"cab", L"abcabcab"));
}

// Both lookups differ from the stored entries in case: beta against Beta at index 1, K against the
// name in k=v at index 2. A list that ignores case therefore reports "1 2".
std::string Lists()
{
    void* L = Rtl_TStringList_Create(RtlClass::TStringList(), 1);
    for (const wchar_t* S : {L"alpha", L"Beta", L"k=v", L"Gamma"}) {
        UnicodeString U(S);
        Rtl_TStringList_Add(L, U.Raw());
    }
    UnicodeString Beta(L"beta"), K(L"K");
    int A = HostCall<int(void*, const wchar_t*)>(Rtl(rtlname::StringsIndexOf), L, Beta.Raw());
    int B = HostCall<int(void*, const wchar_t*)>(Rtl(rtlname::StringsIndexOfName), L, K.Raw());
    Rtl_TObject_Free(L);
    return std::to_string(A) + " " + std::to_string(B);
}

std::string Paths()
{
    return Str1(rtlname::ExtractFileName, L"C:\\a\\b.pas") + "|" + Str1(rtlname::ExtractFileDir, L"C:\\a\\") + "|" +
           Str2(rtlname::ChangeFileExt, L"x.pas", L".dcu") + "|" +
           Str1(rtlname::ExtractModuleName, L"C:\\src\\Unit1.pas", rtlname::kCoreIde) + "|" +
           Str2(rtlname::ExtractRelativePath, L"C:\\p\\a\\p.dpr", L"C:\\p\\b\\u.pas") + "|" +
           std::to_string(Int2(rtlname::SameFileName, L"C:\\A.PAS", L"c:\\a.pas") & 0xFF);
}

std::string Masks()
{
    UnicodeString M(L"*.p?s"), A(L"unit.pas"), B(L"unit.dfm");
    // A Delphi constructor called directly takes the class and a flag, where 1 asks it to allocate
    // the object. The same flag on the destructor below frees that memory. The ? stands for one
    // character, so unit.pas matches and unit.dfm does not.
    void* Mask = HostCall<void*(const void*, uint32_t, const wchar_t*)>(Rtl(rtlname::MaskCreate), Rtl(rtlname::MaskClass),
                                                                       1u, M.Raw());
    bool Ra = HostCall<bool(void*, const wchar_t*)>(Rtl(rtlname::MaskMatches), Mask, A.Raw());
    bool Rb = HostCall<bool(void*, const wchar_t*)>(Rtl(rtlname::MaskMatches), Mask, B.Raw());
    HostCall<void(void*, uint32_t)>(Rtl(rtlname::MaskDestroy), Mask, 1u);
    return std::to_string(Ra) + " " + std::to_string(Rb);
}

// A small project to a file; the file's size and a checksum of its bytes.
std::string Writer()
{
    auto NewNode = reinterpret_cast<void* (*)(const wchar_t*, const wchar_t*, void*)>(
        Export(projectwriter::kModule, "StandInNewProjectNode"));
    void* Root = NewNode(L"Project", L"", nullptr);
    for (int I = 0; I < 10; ++I) NewNode(L"Compile", L"Unit.pas", Root);
    wchar_t Dir[MAX_PATH], File[MAX_PATH];
    GetTempPathW(MAX_PATH, Dir);
    GetTempFileNameW(Dir, L"prb", 0, File);
    // GetTempFileNameW with 0 has already created the file to reserve its name, so CREATE_ALWAYS
    // truncates that file. Read access is needed for the checksum below.
    HANDLE H = CreateFileW(File, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    void* Stream = Rtl_THandleStream_Create(RtlClass::THandleStream(), 1, H);
    void* W = reinterpret_cast<void* (*)(void*)>(Export(projectwriter::kModule, "StandInNewXmlWriter"))(Stream);
    HostCall<void(void*, void*)>(Export(projectwriter::kModule, projectwriter::kWrite), W, Root);
    // The writer is freed while the stream it was built on still exists. The handle outlives both,
    // since a THandleStream does not close the handle it was given.
    reinterpret_cast<void (*)(void*)>(Export(projectwriter::kModule, "StandInFreeXmlWriter"))(W);
    Rtl_TObject_Free(Stream);
    // The stream wrote through this same handle, so the file pointer must go back to the start
    // before reading.
    SetFilePointer(H, 0, nullptr, FILE_BEGIN);
    unsigned char Buf[4096];
    DWORD Got = 0, Size = 0, Sum = 0;
    // At the end of the file ReadFile succeeds with zero bytes, so both conditions are needed. The
    // sum depends on byte order: 1, 2 gives 1 * 31 + 2 = 33, while 2, 1 gives 63. It wraps at 32
    // bits.
    while (ReadFile(H, Buf, sizeof Buf, &Got, nullptr) && Got)
        for (DWORD I = 0; I < Got; ++I, ++Size) Sum = Sum * 31 + Buf[I];
    CloseHandle(H);
    DeleteFileW(File);
    reinterpret_cast<void (*)(void*)>(Export(projectwriter::kModule, "StandInFreeProjectNode"))(Root);
    return std::to_string(Size) + " bytes, sum " + std::to_string(Sum);
}

// An ini file on a small document: a written value, an integer, a boolean, the keys left after a
// delete, the sections, and the class of the object.
std::string IniFile()
{
    auto Load = reinterpret_cast<void* (*)(const wchar_t*)>(Export(xmlini::kModule, "StandInXmlLoad"));
    auto Release = reinterpret_cast<void (*)(void*)>(Export(xmlini::kModule, "StandInXmlRelease"));
    void* Root = Load(L"<Root>\r\n  <S>\r\n    <S Name=\"a\">1</S>\r\n    <S Name=\"b\">x</S>\r\n  </S>\r\n</Root>");
    if (!Root) return "no document";
    void* Class = Export(xmlini::kModule, xmlini::kClass);
    void* Ini = HostCall<void*(const void*, uint32_t, void*)>(Export(xmlini::kModule, xmlini::kCreate), Class, 1u, Root);
    // Fetches a virtual method from the object's own method table, whose address is the first
    // field of the object, so the call reaches what its actual class has in that slot.
    auto Slot = [&](int I) { return (*static_cast<const void* const* const*>(Ini))[I]; };
    UnicodeString S(L"S"), New(L"New Section"), A(L"a"), B(L"b"), K(L"k"), V(L"v"), R;
    // The section is not in the document yet, so the write has to create it. The read that follows
    // passes "a" as its default: "v" in the report means the value was stored, "a" that it was not
    // found.
    HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(Slot(tinifile_slot::WriteString), Ini, New.Raw(), K.Raw(), V.Raw());
    HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*, wchar_t**)>(Slot(tinifile_slot::ReadString), Ini, New.Raw(),
                                                                                     K.Raw(), A.Raw(), R.Var());
    // The default -1 separates the two cases: key a holds 1 and gives 1, while key b holds x,
    // which is no number, and should give -1.
    int N = HostCall<int(void*, const wchar_t*, const wchar_t*, int)>(Slot(tinifile_slot::ReadInteger), Ini, S.Raw(), A.Raw(), -1);
    int Bad = HostCall<int(void*, const wchar_t*, const wchar_t*, int)>(Slot(tinifile_slot::ReadInteger), Ini, S.Raw(), B.Raw(), -1);
    HostCall<void(void*, const wchar_t*, const wchar_t*)>(Slot(tinifile_slot::DeleteKey), Ini, S.Raw(), A.Raw());
    // Both calls below receive this list, and it is read after the second, so Lines shows what the
    // two together leave in it.
    void* L = Rtl_TStringList_Create(RtlClass::TStringList(), 1);
    HostCall<void(void*, void*)>(Slot(tinifile_slot::ReadSections), Ini, L);
    HostCall<void(void*, const wchar_t*, void*)>(Slot(tinifile_slot::ReadSectionValues), Ini, S.Raw(), L);
    std::string Lines;
    for (int I = 0; I < Rtl_TStringList_GetCount(L); ++I) {
        UnicodeString Item;
        Rtl_TStringList_Get(L, I, Item.Var());
        Lines += Narrow(Item.Str()) + ";";
    }
    Rtl_TObject_Free(L);
    // Reads a pointer stored 56 bytes before the method table; the cast to a byte pointer makes 56
    // count bytes. It leads to a length-prefixed name without a terminator, so the length comes
    // from the first byte. This must happen before the object is freed.
    const unsigned char* Name = *reinterpret_cast<const unsigned char* const*>(*static_cast<const uint8_t* const*>(Ini) - 56);
    std::string ClassName(reinterpret_cast<const char*>(Name + 1), Name[0]);
    Rtl_TObject_Free(Ini);
    Release(Root);
    return Narrow(R.Str()) + " " + std::to_string(N) + " " + std::to_string(Bad) + " " + Lines + " " + ClassName;
}

// The look-ups of the run-time library and the message step: a resource string twice, class-name
// tests, module look-ups, a small form loaded (each look-up's answer as a field index, -1 for
// none) and one posted message fetched.
std::string Lookups()
{
    std::string R;
    for (int I = 0; I < 2; ++I) {
        UnicodeString T;
        HostCall<void(const void*, wchar_t**)>(Rtl(rtlsystem::kLoadResString), Rtl("@Rtlconsts@_SLineTooLong"), T.Var());
        R += Narrow(T.Str()) + "|";
    }
    const void* StringList = Rtl("@Classes@TStringList@");
    for (const wchar_t* N : {L"TSTRINGLIST", L"tstringlist", L"TStringLis", L"T_StringList"}) {
        UnicodeString U(N);
        R += std::to_string(HostCall<bool(const void*, const wchar_t*)>(Rtl(rtlsystem::kClassNameIs), StringList, U.Raw()));
    }
    auto Find = [](const void* A) { return HostCall<HINSTANCE(const void*)>(Rtl(rtlsystem::kFindHInstance), A); };
    const HMODULE RtlModule = GetModuleHandleW(rtlname::kRtl);
    R += "|" + std::to_string(Find(StringList) == RtlModule) + std::to_string(Find(StringList) == RtlModule) +
         std::to_string(Find(&R) != nullptr) + std::to_string(Find(nullptr) == nullptr) + "|";

    const void* Component = Rtl("@Classes@TComponent@");
    TDerivedClass Base(Component, "TProbeBase", 8), Form(Base.Ref(), "TProbeForm", 8);
    TFieldTable BaseFields, FormFields;
    BaseFields.Add(uint32_t(Base.ExtraOffset()), Component, "Button1");
    BaseFields.Add(uint32_t(Base.ExtraOffset() + 4), Component, "Dup");
    FormFields.Add(uint32_t(Form.ExtraOffset()), Component, "Dup");
    FormFields.Add(uint32_t(Form.ExtraOffset() + 4), Component, "Edit1");
    Base.SetFieldTable(BaseFields.Data());
    Form.SetFieldTable(FormFields.Data());
    auto SetData = reinterpret_cast<void (*)(const void*, const wchar_t*)>(Rtl("StandInSetFormData"));
    auto Results = reinterpret_cast<int (*)(void**, int)>(Rtl("StandInFieldResults"));
    SetData(Form.Ref(), L"button1;DUP;Edit1;Nope");
    std::vector<uint8_t> Obj(size_t(Form.View().InstanceSize()));
    *reinterpret_cast<const void**>(Obj.data()) = Form.Ref();
    Results(nullptr, -1);
    R += std::to_string(HostCall<bool(void*, const void*)>(Rtl(rtlsystem::kInitInheritedComponent), Obj.data(), Component));
    void* Found[8];
    const int N = Results(Found, 8);
    for (int I = 0; I < N && I < 8; ++I)
        R += " " + std::to_string(Found[I] ? (static_cast<uint8_t*>(Found[I]) - Obj.data() - Base.ExtraOffset()) / 4 : -1);
    Results(nullptr, -1);
    SetData(Form.Ref(), nullptr);

    void* App = *static_cast<void**>(Export(L"vcl140.bpl", "@Forms@Application"));
    MSG M{};
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 1, 2);
    bool Got = false;
    while (HostCall<bool(void*, MSG*)>(Export(L"vcl140.bpl", "@Forms@TApplication@ProcessMessage$qqrr6tagMSG"), App, &M))
        Got |= M.message == WM_USER + 5;
    return R + "|" + std::to_string(Got);
}

// Variant conversions: small and larger integers and a boolean to text, texts and an integer to
// Boolean, a Unicode string into an OLE string variant.
std::string Variants()
{
    using namespace rtlvariants;
    auto Text = [](const TVarData& V) {
        UnicodeString S;
        HostCall<void(wchar_t**, const TVarData*)>(Rtl(kVarToUStr), S.Var(), &V);
        return Narrow(S.Str());
    };
    auto Bool = [](const TVarData& V) { return std::to_string(HostCall<bool(const TVarData*)>(Rtl(kVarToBool), &V)); };
    TVarData I{}, J{}, B{}, S0{}, S1{};
    I.VType = J.VType = varInteger;
    I.VInteger = 255;
    J.VInteger = -129;
    B.VType = varBoolean;
    B.VBoolean = 0xFFFF;
    UnicodeString Zero(L"0"), Minus(L"-1"), X(L"x");
    S0.VType = S1.VType = varUString;
    S0.VUString = const_cast<wchar_t*>(Zero.Raw());
    S1.VUString = const_cast<wchar_t*>(Minus.Raw());
    TVarData O{};
    HostCall<void(TVarData*, const wchar_t*)>(Rtl(kOleVarFromUStr), &O, X.Raw());
    const std::string Ole = O.VType == varOleStr ? Narrow(O.VOleStr) : "?";
    HostCall<void(TVarData*)>(Rtl(kVarClear), &O);
    return Text(I) + "|" + Text(J) + "|" + Text(B) + "|" + Bool(I) + "|" + Bool(S0) + "|" + Bool(S1) + "|" + Ole;
}

// XML document routines: node values (text, the digit 0, empty as Null), attributes (present,
// missing, namespaced) and the node matcher (exact, by local name, namespace without case).
std::string XmlDoc()
{
    auto Load = reinterpret_cast<void* (*)(const wchar_t*)>(Export(xmlini::kModule, "StandInXmlLoad"));
    auto DomOf = reinterpret_cast<IDOMNode* (*)(void*)>(Export(xmlini::kModule, "StandInXmlDomNode"));
    void* Root = Load ? Load(L"<r xmlns:p=\"urn:P\"><e a=\"1\" p:b=\"2\">t</e><z>0</z><f/><p:i/></r>") : nullptr;
    if (!Root || !DomOf) return "no document";
    auto X = [](const char* Name) { return Export(xmlini::kModule, Name); };
    void* List = xmlcall::ChildNodes(Root);
    std::string R;
    IDOMNode* Dom[4];
    for (int I = 0; I < 4; ++I) {
        void* N = xmlcall::Item(List, I);
        VARIANT V;
        VariantInit(&V);
        HostCall<void(void*, VARIANT*)>(X(xmlname::NodeGetNodeValue), N, &V);
        R += std::to_string(V.vt) + (V.vt == VT_BSTR ? Narrow(V.bstrVal) : "") + "|";
        VariantClear(&V);
        Dom[I] = DomOf(N);
        xmlcall::Release(N);
    }
    xmlcall::Release(List);
    BSTR A = SysAllocString(L"a"), Missing = SysAllocString(L"zz"), Ns = SysAllocString(L"urn:P"),
         B = SysAllocString(L"b"), Tag = SysAllocString(L"i"), Upper = SysAllocString(L"URN:p");
    for (BSTR Name : {A, Missing}) {
        BSTR Out = nullptr;
        HostStdcall<HRESULT(void*, BSTR, BSTR*)>(X(xmlname::ElementGetAttribute), msxmldom::ObjectOf(Dom[0]), Name, &Out);
        R += "[" + Narrow(Out ? Out : L"") + "]";
        SysFreeString(Out);
    }
    BSTR Out = nullptr;
    HostStdcall<HRESULT(void*, BSTR, BSTR, BSTR*)>(X(xmlname::ElementGetAttributeNS), msxmldom::ObjectOf(Dom[0]), Ns, B, &Out);
    R += "[" + Narrow(Out ? Out : L"") + "]|";
    SysFreeString(Out);
    auto Matches = [&](IDOMNode* D, BSTR T, BSTR U) {
        return HostCall<bool(IDOMNode*, BSTR, BSTR)>(X(xmlname::NodeMatches), D, T, U) ? "1" : "0";
    };
    R += std::string(Matches(Dom[3], Tag, nullptr)) + Matches(Dom[3], Tag, Upper) + Matches(Dom[0], Tag, nullptr);
    for (BSTR S : {A, Missing, Ns, B, Tag, Upper}) SysFreeString(S);
    for (IDOMNode* D : Dom) D->Release();
    xmlcall::Release(Root);
    return R;
}

// Gives the host a valid function to call at shutdown, as the probe keeps nothing to release.
void Nothing() {}

} // namespace

extern "C" BOOL __stdcall RtlProbeInit(void* Services, void* RegisterProc, void (**Terminate)())
{
    *Terminate = &Nothing;
    const std::string Report = "strings: " + Strings() + "\nlists: " + Lists() + "\npaths: " + Paths() +
                               "\nmasks: " + Masks() + "\nwriter: " + Writer() + "\nini: " + IniFile() +
                               "\nlookups: " + Lookups() + "\nvariants: " + Variants() +
                               "\nxml: " + XmlDoc();
    MessageBoxA(nullptr, Report.c_str(), "RtlProbe", MB_OK);
    return TRUE;
}
