// The string, file-name, mask and project-writer patches against the stand-in's host routines, in
// one process: each patched entry's first bytes are switched between the host's and the patch's
// before each run. Counts: allocations made by the run-time library (GetMem), TStringList.Get
// calls, writes that reach the file.
#include "bench/Bench.h"
#include "patches/rtl/RtlPatches.h"
#include "standin/kit/Workbench.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostString.h"
#include "delphi/ProjectWriter.h"
#include "delphi/RtlImports.h"
#include "delphi/RtlStringExports.h"
#include "delphi/XmlIntf.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Compares host routines with their patches by rewriting the first bytes of each routine in place,
// so both sides are called at the same address. main saves the host bytes with Remember, runs the
// installers, saves the result with CapturePatched and checks that the two differ. This order must
// stay, because bytes saved at another moment would belong to the wrong side. Each block then
// prepares its input, times a workload with both sides, and mostly reruns it through CountBoth for
// a counter. UseHost and UsePatch do the switching by walking the shared Switches list.
HMODULE Rtl, Core;

// A null M means Rtl, so routines that live in coreide140.bpl have to pass Core.
void* Entry(const char* Name, HMODULE M = nullptr) { return GetActualAddr(reinterpret_cast<void*>(GetProcAddress(M ? M : Rtl, Name))); }
template <typename F>
F Fn(HMODULE M, const char* Name)
{
    return reinterpret_cast<F>(GetProcAddress(M, Name));
}

// A routine's first bytes as the host has them and as the patch wrote them.
struct TSwitch {
    // Points at code for the routines but at two class-table cells for the ini class; the
    // switching copies bytes and treats both alike.
    uint8_t* At;
    uint8_t Host[8], Patched[8];
};
std::vector<TSwitch> Switches;
// Has to run before an installer touches P, since the eight bytes read here are written back later
// as the host's side. Patched stays zero until CapturePatched, so a UsePatch before that would put
// zeros over the routine. P must not be null.
void Remember(void* P)
{
    TSwitch S{static_cast<uint8_t*>(P), {}, {}};
    std::memcpy(S.Host, P, 8);
    Switches.push_back(S);
}
// One pass after the last installer, so a routine changed by two of them is saved in its final
// state.
void CapturePatched()
{
    for (TSwitch& S : Switches) std::memcpy(S.Patched, S.At, 8);
}
// Puts back only the eight remembered bytes per entry; whatever else an installer set up stays in
// place while the host's side runs.
void UseHost()
{
    for (TSwitch& S : Switches) workbench::WriteCode(S.At, S.Host, 8);
}
void UsePatch()
{
    for (TSwitch& S : Switches) workbench::WriteCode(S.At, S.Patched, 8);
}

long GetMems() { return Fn<long (*)()>(Rtl, "StandInGetMemCalls")(); }
void ResetGetMems() { Fn<void (*)()>(Rtl, "StandInResetGetMemCalls")(); }

// Runs Work once on each side and prints a count of what F measures.
template <typename W, typename C, typename R>
void CountBoth(const std::string& Name, const std::string& What, W Work, C Read, R Reset)
{
    // The switch comes before Reset, so nothing the switch does can enter the count. The patched
    // side runs second and is still active when the function returns.
    UseHost();
    Reset();
    Work();
    bench::Count(Name, "host." + What, Read());
    UsePatch();
    Reset();
    Work();
    bench::Count(Name, "new." + What, Read());
}

void Compare(const std::string& Name, int64_t Size, const std::function<void()>& Work)
{
    // The switch sits inside each callback, so the right side is active in whatever order the two
    // are run. Both sides pay for the same number of code writes.
    bench::Compare(Name, Size, [&] { UseHost(); Work(); }, [&] { UsePatch(); Work(); });
}

std::vector<UnicodeString> IdePaths(int N)
{
    static const wchar_t* const Dirs[] = {L"C:\\Program Files\\Embarcadero\\RAD Studio\\7.0\\source\\Win32\\vcl\\",
                                          L"C:\\Users\\dev\\Documents\\RAD Studio\\Projects\\App\\src\\forms\\",
                                          L"\\\\build\\share\\lib\\Win32\\Release\\", L"D:\\work\\pkg\\"};
    // The last name has no dot, which gives the extension routines a path without an extension in
    // its file name.
    static const wchar_t* const Names[] = {L"Controls.pas", L"MainForm.dfm", L"App.dproj", L"Unit12.dcu", L"readme"};
    std::vector<UnicodeString> R;
    // The fixed seed makes each run of the program measure the same paths. About half of them get
    // an extra folder, such as sub17 between the directory and the name.
    std::mt19937 G(7);
    for (int I = 0; I < N; ++I)
        R.emplace_back(std::wstring(Dirs[G() % 4]) + (G() % 2 ? L"sub" + std::to_wstring(G() % 50) + L"\\" : L"") + Names[G() % 5]);
    return R;
}

int WritesSeen = 0;
// Replaces the stream's Write in the project-writer block: it counts the call, then forwards it to
// the handle stream and passes its result on, so the caller still sees the real number of bytes
// written.
int CountingWrite(void* Self, const void* Buffer, int Count)
{
    ++WritesSeen;
    return Rtl_THandleStream_Write(Self, Buffer, Count);
}

} // namespace

int main()
{
    Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    Core = LoadLibraryW(workbench::IdeModule(L"coreide140.bpl").c_str());
    if (!Rtl || !Core) {
        std::printf("bench RTL: rtl140.bpl or coreide140.bpl not found\n");
        return 1;
    }
    // Some of these, such as Trim and Pos, have no block of their own below, but they are switched
    // and checked along with the others.
    for (const char* N : {rtlname::StringsIndexOf, rtlname::StringListCompareStrings, rtlname::StringsIndexOfName,
                          rtlname::AnsiUpperCase, rtlname::AnsiCompareText, rtlname::Trim, rtlname::UpperCase,
                          rtlname::AnsiLowerCase, rtlname::AnsiCompareStr, rtlname::AnsiSameStr, rtlname::AnsiSameText,
                          rtlname::TrimLeft, rtlname::TrimRight, rtlname::LowerCase, rtlname::SameFileName,
                          rtlname::AnsiCompareFileName, rtlname::ExtractFilePath, rtlname::ExtractFileDir,
                          rtlname::ExtractFileName, rtlname::ExtractFileExt, rtlname::ChangeFileExt,
                          rtlname::ExtractRelativePath, rtlname::MaskMatches, rtlname::Pos})
        Remember(Entry(N));
    Remember(Entry(rtlname::ExtractModuleName, Core));
    Remember(Entry(projectwriter::kWrite, Core));
    // Only looked up, not loaded here, so the module must already be in the process by now.
    HMODULE Xml = GetModuleHandleW(L"xmlrtl140.bpl");
    void* IniClass = reinterpret_cast<void*>(GetProcAddress(Xml, xmlini::kClass));
    // This is a cell in the class table, not code. The eight bytes from offset -12 cover
    // NewInstance at -12 and FreeInstance at -8. Because NewInstance is used when an object is
    // created, a switch affects only ini objects created after it.
    Remember(ClassView(IniClass).SlotAddr(vmt::NewInstance)); // with FreeInstance after it, unchanged
    StringChecksOpt::Install();
    IDEAnsiCompareFileName::Install();
    FastFilePathStrFunctions::Install();
    MasksOptimization::Install();
    StringOptimizations::Install();
    XMLIniFilePerformance::Install();
    CapturePatched();
    // If the first five bytes, the length of a near jump on x86, are unchanged, both sides would
    // run the same code and the comparison would mean nothing.
    for (const TSwitch& S : Switches)
        if (!std::memcmp(S.Host, S.Patched, 5)) {
            std::printf("bench RTL: a patch did not install\n");
            return 1;
        }

    // IndexOf on 10,000 items: 200 look-ups spread over the list.
    {
        void* List = Rtl_TStringList_Create(RtlClass::TStringList(), 1);
        std::vector<UnicodeString> Keys;
        // 10007 is prime and larger than the item count, so the names are distinct and out of
        // order: items 0, 1 and 2 become Item0, Item7919 and Item5831. The largest product, about
        // 79 million, fits an int.
        for (int I = 0; I < 10000; ++I) {
            UnicodeString S(L"Item" + std::to_wstring(I * 7919 % 10007));
            Rtl_TStringList_Add(List, S.Raw());
            // Keeps the items at positions 0, 50, up to 9950 as keys, 200 in all, so each look-up
            // is a hit and the hits average position 4975.
            if (I % 50 == 0) Keys.push_back(S);
        }
        void* IndexOf = Entry(rtlname::StringsIndexOf);
        auto Work = [&] {
            for (const auto& K : Keys) HostCall<int(void*, const wchar_t*)>(IndexOf, List, K.Raw());
        };
        Compare("RTL.StringChecks.IndexOf", 10000, Work);
        CountBoth("RTL.StringChecks.IndexOf", "TStringList.Get", Work, Fn<long (*)()>(Rtl, "StandInStringListGetCalls"),
                  Fn<void (*)()>(Rtl, "StandInResetStringListGetCalls"));
        Rtl_TObject_Free(List);
    }

    // 100,000 IDE-like paths through the path routines, and as relative-path pairs.
    {
        const auto Paths = IdePaths(100000);
        void* Name = Entry(rtlname::ExtractFileName);
        void* Dir = Entry(rtlname::ExtractFilePath);
        void* Ext = Entry(rtlname::ExtractFileExt);
        void* Change = Entry(rtlname::ChangeFileExt);
        void* Module = Entry(rtlname::ExtractModuleName, Core);
        void* Relative = Entry(rtlname::ExtractRelativePath);
        UnicodeString Dcu(L".dcu");
        auto Work = [&] {
            // One result string is reused for the whole run, so each call also has to replace the
            // previous call's value.
            UnicodeString R;
            for (const auto& P : Paths) {
                // A Delphi function that returns a string takes the result as a trailing var
                // parameter, hence void and wchar_t** here.
                HostCall<void(const wchar_t*, wchar_t**)>(Name, P.Raw(), R.Var());
                HostCall<void(const wchar_t*, wchar_t**)>(Dir, P.Raw(), R.Var());
                HostCall<void(const wchar_t*, wchar_t**)>(Ext, P.Raw(), R.Var());
                HostCall<void(const wchar_t*, wchar_t**)>(Module, P.Raw(), R.Var());
                HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Change, P.Raw(), Dcu.Raw(), R.Var());
            }
        };
        Compare("IDE.FilePathStrFunctions", 100000, Work);
        CountBoth("IDE.FilePathStrFunctions", "GetMem", Work, &GetMems, &ResetGetMems);
        // Pairs each path with the next one, 99,999 calls in all. Neighbours often differ in drive
        // or share, so pairs without a common root are measured too.
        auto Pairs = [&] {
            UnicodeString R;
            for (size_t I = 0; I + 1 < Paths.size(); ++I)
                HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Relative, Paths[I].Raw(), Paths[I + 1].Raw(), R.Var());
        };
        Compare("IDE.ExtractRelativePath", 100000, Pairs);
        CountBoth("IDE.ExtractRelativePath", "GetMem", Pairs, &GetMems, &ResetGetMems);

        // 1,000,000 file-name comparisons (pairs that differ only in case, and pairs that differ).
        void* Same = Entry(rtlname::SameFileName);
        // The constant is the second directory plus MainForm.dfm in upper case, without a
        // subfolder. A generated path has a chance of 1/4 * 1/2 * 1/5, or 1 in 40, of being equal
        // to it apart from case; the others differ.
        auto Compares = [&] {
            UnicodeString Upper(L"C:\\USERS\\DEV\\DOCUMENTS\\RAD STUDIO\\PROJECTS\\APP\\SRC\\FORMS\\MAINFORM.DFM");
            for (int I = 0; I < 1000000; ++I)
                HostCall<bool(const wchar_t*, const wchar_t*)>(Same, Paths[I % 1000].Raw(), Upper.Raw());
        };
        Compare("RTL.AnsiCompareFileName", 1000000, Compares);
        CountBoth("RTL.AnsiCompareFileName", "GetMem", Compares, &GetMems, &ResetGetMems);

        // 100,000 names against 10 masks.
        void* Create = Entry(rtlname::MaskCreate);
        void* Matches = Entry(rtlname::MaskMatches);
        std::vector<void*> Masks;
        for (const wchar_t* M : {L"*.pas", L"*.dfm", L"*Form*", L"Unit??.dcu", L"[A-M]*.pas", L"*\\src\\*", L"*.*",
                                 L"*a*e*i*o*", L"C:\\*\\*.dproj", L"*[!a-z]"}) {
            UnicodeString U(M);
            // Constructors are called with the class, a flag of 1 that requests a new instance,
            // and then their own arguments. The masks are made once, outside MaskWork, so only
            // matching is timed.
            Masks.push_back(HostCall<void*(const void*, uint32_t, const wchar_t*)>(Create, reinterpret_cast<const void*>(GetProcAddress(Rtl, rtlname::MaskClass)),
                                                                                 1u, U.Raw()));
        }
        auto MaskWork = [&] {
            for (const auto& P : Paths)
                for (void* M : Masks) HostCall<bool(void*, const wchar_t*)>(Matches, M, P.Raw());
        };
        Compare("RTL.Masks", 1000000, MaskWork);
    }

    // A 5,000-node project written to a file.
    {
        auto NewNode = Fn<void* (*)(const wchar_t*, const wchar_t*, void*)>(Core, "StandInNewProjectNode");
        void* Root = NewNode(L"Project", L"", nullptr);
        // One root, 500 groups and 4,500 references, 5,001 nodes. The unit numbers do not repeat:
        // group 2 with J = 3 gives Unit21.
        for (int I = 0; I < 500; ++I) {
            void* Group = NewNode(L"ItemGroup", L"", Root);
            for (int J = 0; J < 9; ++J) NewNode(L"DCCReference", (L"src\\Unit" + std::to_wstring(I * 9 + J) + L".pas").c_str(), Group);
        }
        // Static because the class table has to outlive the streams created from it.
        static TDerivedClass Counting(RtlClass::THandleStream(), "TCountingStream");
        // The returned inherited pointer is not needed, as CountingWrite calls the handle stream's
        // Write directly.
        Counting.OverrideVirtual(tstream_slot::Write, RegisterEntry<&CountingWrite>());
        wchar_t Dir[MAX_PATH], File[MAX_PATH];
        GetTempPathW(MAX_PATH, Dir);
        GetTempFileNameW(Dir, L"prj", 0, File);
        void* Write = Entry(projectwriter::kWrite, Core);
        auto Work = [&] {
            // CREATE_ALWAYS truncates the file, so each run writes the project from the start.
            HANDLE H = CreateFileW(File, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            void* Stream = Rtl_THandleStream_Create(Counting.Ref(), 1, H);
            void* Writer = Fn<void* (*)(void*)>(Core, "StandInNewXmlWriter")(Stream);
            HostCall<void(void*, void*)>(Write, Writer, Root);
            // Released in the reverse order of creation. THandleStream does not close the handle
            // it was given, so CloseHandle has to follow.
            Fn<void (*)(void*)>(Core, "StandInFreeXmlWriter")(Writer);
            Rtl_TObject_Free(Stream);
            CloseHandle(H);
        };
        Compare("RTL.XmlWriter", 5000, Work);
        // The timed runs before this have already raised WritesSeen, so the reset sets it to zero
        // before each counted run.
        CountBoth("RTL.XmlWriter", "writes", Work, [] { return long(WritesSeen); }, [] { WritesSeen = 0; });
        DeleteFileW(File);
        Fn<void (*)(void*)>(Core, "StandInFreeProjectNode")(Root);
    }
    // An ini file of 200 sections x 50 keys: 10,000 reads, 2,000 writes, 500 deletes.
    {
        std::wstring Doc = L"<Settings>\r\n";
        for (int S = 0; S < 200; ++S) {
            Doc += L"  <S" + std::to_wstring(S) + L">\r\n";
            // A key is an element with its section's tag and a Name attribute: section 3, key 7 is
            // written as S3 with Name k7 and the value 21.
            for (int K = 0; K < 50; ++K)
                Doc += L"    <S" + std::to_wstring(S) + L" Name=\"k" + std::to_wstring(K) + L"\">" + std::to_wstring(S * K) +
                       L"</S" + std::to_wstring(S) + L">\r\n";
            Doc += L"  </S" + std::to_wstring(S) + L">\r\n";
        }
        Doc += L"</Settings>";
        auto Load = Fn<void* (*)(const wchar_t*)>(Xml, "StandInXmlLoad");
        auto Release = Fn<void (*)(void*)>(Xml, "StandInXmlRelease");
        auto Text = Fn<BSTR (*)(void*)>(Xml, "StandInXmlText");
        void* Create = reinterpret_cast<void*>(GetProcAddress(Xml, xmlini::kCreate));
        std::vector<UnicodeString> Sections, Keys;
        for (int S = 0; S < 200; ++S) Sections.emplace_back(L"S" + std::to_wstring(S));
        for (int K = 0; K < 50; ++K) Keys.emplace_back(L"k" + std::to_wstring(K));
        size_t SavedLength = 0;
        auto Work = [&] {
            // Loaded afresh for each run, because the writes and deletes below change the
            // document.
            void* Root = Load(Doc.c_str());
            void* Ini = HostCall<void*(const void*, uint32_t, void*)>(Create, IniClass, 1u, Root);
            // The method is read from the object's own class table at each call, so it is found
            // correctly whichever class the active NewInstance gave the object.
            auto Op = [&](int Slot) { return ClassView::Of(Ini).VirtualMethod(Slot); };
            // Restarting the generator with the same seed gives both sides the same sequence of
            // sections and keys.
            std::mt19937 G(1);
            UnicodeString R, V(L"value");
            for (int I = 0; I < 10000; ++I)
                HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*, wchar_t**)>(
                    Op(tinifile_slot::ReadString), Ini, Sections[G() % 200].Raw(), Keys[G() % 50].Raw(), nullptr, R.Var());
            for (int I = 0; I < 2000; ++I)
                HostCall<void(void*, const wchar_t*, const wchar_t*, const wchar_t*)>(
                    Op(tinifile_slot::WriteString), Ini, Sections[G() % 200].Raw(), Keys[G() % 50].Raw(), V.Raw());
            // Pairs are drawn at random and can repeat, so some deletes may name a key that is
            // already gone.
            for (int I = 0; I < 500; ++I)
                HostCall<void(void*, const wchar_t*, const wchar_t*)>(Op(tinifile_slot::DeleteKey), Ini,
                                                                       Sections[G() % 200].Raw(), Keys[G() % 50].Raw());
            // The caller owns the returned BSTR, so its length is taken before it is freed.
            BSTR T = Text(Root);
            SavedLength = SysStringLen(T);
            SysFreeString(T);
            Rtl_TObject_Free(Ini);
            Release(Root);
        };
        bench::Compare("RTL.XmlIniFile", 10000, [&] { UseHost(); Work(); }, [&] { UsePatch(); Work(); }, {0, 3});
        // No reset is needed since each run assigns SavedLength instead of adding to it. Equal
        // counts mean both sides left documents of the same length.
        CountBoth("RTL.XmlIniFile", "saved.chars", Work, [&] { return long(SavedLength); }, [] {});
    }
    UsePatch();
    return 0;
}
