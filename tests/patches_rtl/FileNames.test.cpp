// "RTL.AnsiCompareFileName", "IDE.Compiler.SameFileName", "IDE.FilePathStrFunctions" and
// "IDE.ExtractRelativePath" on the stand-in rtl140.bpl and coreide140.bpl: the host routines and
// the replacements on the same names, the compiler callback's anchor, and the restore.
#include "tests/patches_rtl/RtlCalls.h"

#include "patches/rtl/RtlPatches.h"
#include "delphi/RtlImports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace rtlcalls;
using namespace testsupport;

namespace {

const std::wstring kPaths[] = {
    L"",           L"a",          L"file.pas",        L".bashrc",          L"C:",
    L"C:\\",       L"C:foo.txt",  L"C:\\dir\\",       L"C:\\dir\\file.ext", L"C:\\dir.x\\file",
    L"\\\\srv\\share", L"\\\\srv\\share\\", L"\\\\srv\\share\\d\\f.dpr", L"\\\\srv", L"\\root\\f.a.b",
    L"dir\\\\f",   L"a/b/c.txt",  L"x:y.z",           L"noext.",           L"\\",
    L"..\\up.pas", L"C:\\a\\b\\c\\d.pas", L"\x00e4\\\x00f6.\x00fc",
};
const char* const kOneArg[] = {rtlname::ExtractFilePath, rtlname::ExtractFileDir, rtlname::ExtractFileName,
                               rtlname::ExtractFileExt};
const std::wstring kExts[] = {L"", L".dcu", L"x"};

// Relative-path pairs: same directory, deeper base, other drive, case, UNC, no directory.
const std::pair<const wchar_t*, const wchar_t*> kRelative[] = {
    {L"C:\\p\\proj.dpr", L"C:\\p\\unit.pas"},
    {L"C:\\p\\a\\b\\proj.dpr", L"C:\\p\\unit.pas"},
    {L"C:\\p\\proj.dpr", L"C:\\p\\src\\x\\unit.pas"},
    {L"C:\\p\\a\\proj.dpr", L"C:\\p\\b\\c\\unit.pas"},
    {L"C:\\p\\proj.dpr", L"D:\\p\\unit.pas"},
    {L"C:\\Proj\\SRC\\proj.dpr", L"c:\\proj\\src\\lib\\unit.pas"},
    {L"\\\\srv\\share\\a\\p.dpr", L"\\\\srv\\share\\b\\u.pas"},
    {L"\\\\srv\\share\\a\\p.dpr", L"\\\\other\\share\\b\\u.pas"},
    {L"proj.dpr", L"src\\unit.pas"},
    {L"src\\proj.dpr", L"unit.pas"},
    {L"C:\\p\\", L"C:\\p\\q\\"},
    {L"", L""},
    {L"C:\\a\\b\\", L"C:\\a\\b\\"},
    {L"\\a\\b\\f", L"\\a\\c\\g"},
};

std::map<std::string, std::wstring> RunPaths()
{
    std::map<std::string, std::wstring> R;
    for (const auto& P : kPaths) {
        for (const char* F : kOneArg) R[std::string(F) + "|" + Utf8(P)] = Str1(F, P);
        R["Module|" + Utf8(P)] = Str1(rtlname::ExtractModuleName, P, rtlname::kCoreIde);
        for (const auto& E : kExts) R["Change|" + Utf8(P) + "|" + Utf8(E)] = Str2(rtlname::ChangeFileExt, P, E);
    }
    for (const auto& [B, D] : kRelative) R["Rel|" + Utf8(B) + "|" + Utf8(D)] = Str2(rtlname::ExtractRelativePath, B, D);
    return R;
}

// Equality is what both comparisons agree on for any names; the order agrees on letters and digits.
std::map<std::string, int> RunCompare()
{
    // Twelve names give 144 ordered pairs: every pair is compared both ways round, and every name
    // with itself.
    const std::wstring Names[] = {L"", L"a", L"A", L"abc", L"ABD", L"c:\\dir\\F.PAS", L"C:\\DIR\\f.pas",
                                  L"C:\\dir\\g.pas", L"\x00c4" L"rger", L"\x00e4RGER", L"Z9", L"z10"};
    std::map<std::string, int> R;
    for (const auto& A : Names)
        for (const auto& B : Names) {
            R["Same|" + Utf8(A) + "|" + Utf8(B)] = Bool2(rtlname::SameFileName, A, B);
            int C = Int2(rtlname::AnsiCompareFileName, A, B);
            // The empty string passes, so its order against plain names is checked too. The limit
            // of 127 is needed because iswalnum may also accept letters beyond ASCII, depending on
            // the locale.
            auto Ascii = [](const std::wstring& S) {
                for (wchar_t C : S)
                    if (!iswalnum(C) || C > 127) return false;
                return true;
            };
            // Punctuation and letters beyond ASCII sort differently by locale and by code: only
            // equality is compared there.
            bool Plain = Ascii(A) && Ascii(B);
            // Only the sign is kept, as two comparisons may return different magnitudes: 5 becomes
            // 1 and -3 becomes -1. For names that are not plain, 1 means equal and 0 means
            // different. Which meaning applies depends on the names alone, so the host's map and a
            // patched one stay comparable.
            R["Cmp|" + Utf8(A) + "|" + Utf8(B)] = Plain ? (C > 0) - (C < 0) : (C == 0);
        }
    return R;
}

bool CallbackSame(const wchar_t* A, const wchar_t* B)
{
    auto F = StandIn<bool (*)(const wchar_t*, const wchar_t*)>(rtlname::kCoreIde, "StandInCompilerSameFileName");
    UnicodeString Ua(A), Ub(B);
    return F(Ua.Raw(), Ub.Raw());
}

const char kCallbackPattern[] =
    "55 8B EC 83 C4 F0 53 33 C9 89 4D F4 89 4D F0 89 55 F8 89 45 FC 33 C0 55 68 ?? ?? ?? ?? 64 FF 30 64 89 20 "
    "8D 55 F4 8B 45 F8 E8 ?? ?? ?? ?? 8B 45 F4 50 8D 55 F0 8B 45 FC E8 ?? ?? ?? ?? 8B 45 F0 5A E8 ?? ?? ?? ?? "
    "85 C0 0F 94 C3";

} // namespace

TEST(FileNames, ReplacementsGiveTheHostsResultsAndRestore)
{
    ASSERT_NE(LoadStandIn(rtlname::kRtl), nullptr);
    ASSERT_NE(LoadStandIn(rtlname::kCoreIde), nullptr);
    auto* Callback = static_cast<uint8_t*>(ModuleExport(rtlname::kCoreIde, "StandInCompilerSameFileNameRoutine"));
    ASSERT_NE(Callback, nullptr);
    ASSERT_EQ(PatternMismatch(Callback, kCallbackPattern), -1);

    // The baseline has to be taken before the first Install, since later calls through the same
    // exports reach the replacements.
    const auto HostPaths = RunPaths();
    const auto HostCompare = RunCompare();
    const std::pair<const wchar_t*, const wchar_t*> kCallbackCases[] = {
        {L"C:\\Dir\\Unit.pas", L"c:\\dir\\UNIT.PAS"}, {L"a.pas", L"b.pas"}, {L"", L""}, {L"x", L""}};
    std::vector<bool> HostCallback;
    for (const auto& [A, B] : kCallbackCases) HostCallback.push_back(CallbackSame(A, B));
    // Pins the host's own answers, so the later comparison with HostCallback rests on known
    // values.
    EXPECT_EQ(HostCallback, (std::vector<bool>{true, false, true, false}));

    // Without "RTL.AnsiCompareFileName" the relative path still resolves its own comparison.
    ResetRegistry();
    // Must still be null: had anything set it earlier in the process, this step would not show
    // that the relative path copes without the other patch.
    ASSERT_EQ(OrdinalCompare, nullptr);
    FastFilePathStrFunctions::Install();
    EXPECT_EQ(PatchState(L"IDE.FilePathStrFunctions"), "applied");
    EXPECT_EQ(PatchState(L"IDE.ExtractRelativePath"), "applied");
    EXPECT_EQ(RunPaths(), HostPaths);

    // The compiler callback's anchor broken: the file-name patch installs, the callback stays as it is.
    ResetRegistry();
    {
        // The snapshot comes before the break and so holds the intact bytes. That is why Break is
        // restored before Unchanged is asked: the deliberately broken byte would otherwise count
        // as a change made by Install.
        TCodeSnapshot Before(Callback, 75);
        TBrokenByte Break(Callback + 70); // test eax, eax
        IDEAnsiCompareFileName::Install();
        Break.Restore();
        EXPECT_TRUE(Before.Unchanged());
    }
    EXPECT_EQ(PatchState(L"RTL.AnsiCompareFileName"), "applied");
    EXPECT_EQ(PatchState(L"IDE.Compiler.SameFileName"), "failed ");
    EXPECT_NE(OrdinalCompare, nullptr);
    for (const auto& [Key, Value] : RunCompare()) EXPECT_EQ(Value, HostCompare.at(Key)) << Key;
    // FastFilePathStrFunctions has not been finalized yet, so this repeats the path cases with
    // OrdinalCompare set, where the first pass began with it null.
    EXPECT_EQ(RunPaths(), HostPaths);
    EXPECT_TRUE(Bool2(rtlname::SameFileName, L"", L"")); // nil strings compare as empty ones

    // Restored at finalization: the host's entries again, the host's results.
    IDEAnsiCompareFileName::Finalize();
    FastFilePathStrFunctions::Finalize();
    for (const char* F : {rtlname::AnsiCompareFileName, rtlname::SameFileName, rtlname::ChangeFileExt,
                          rtlname::ExtractRelativePath, rtlname::ExtractFileName})
        EXPECT_FALSE(Redirected(F)) << F;
    EXPECT_FALSE(Redirected(rtlname::ExtractModuleName, rtlname::kCoreIde));
    EXPECT_EQ(RunPaths(), HostPaths);

    // Everything in place: the callback goes to the SameFileName replacement.
    ResetRegistry();
    // A second install in the same process, now with the callback's bytes intact, so its anchor
    // matches.
    IDEAnsiCompareFileName::Install();
    EXPECT_EQ(PatchState(L"IDE.Compiler.SameFileName"), "applied");
    EXPECT_EQ(Callback[0], 0xE9);
    std::vector<bool> Patched;
    for (const auto& [A, B] : kCallbackCases) Patched.push_back(CallbackSame(A, B));
    EXPECT_EQ(Patched, HostCallback);
    IDEAnsiCompareFileName::Finalize();
}

// The previous test shows agreement with the host; this one fixes literal results, so a mistake
// common to both sides would show.
TEST(FileNames, PathResultsAsStated)
{
    ResetRegistry();
    FastFilePathStrFunctions::Install();
    ASSERT_EQ(PatchState(L"IDE.FilePathStrFunctions"), "applied");
    // A root keeps its backslash, because "C:" alone would mean the current directory of the
    // drive; a deeper directory loses it.
    EXPECT_EQ(Str1(rtlname::ExtractFileDir, L"C:\\"), L"C:\\");
    EXPECT_EQ(Str1(rtlname::ExtractFileDir, L"C:\\dir\\"), L"C:\\dir");
    // A leading dot starts the extension, so all of ".bashrc" is replaced. In the next case the
    // only dot belongs to the directory "a.b", so the extension is appended.
    EXPECT_EQ(Str2(rtlname::ChangeFileExt, L".bashrc", L".x"), L".x");
    EXPECT_EQ(Str2(rtlname::ChangeFileExt, L"C:\\a.b\\name", L".pas"), L"C:\\a.b\\name.pas");
    EXPECT_EQ(Str1(rtlname::ExtractModuleName, L"C:\\src\\unit1.pas", rtlname::kCoreIde), L"unit1");
    EXPECT_EQ(Str1(rtlname::ExtractModuleName, L"C:\\src\\.pas", rtlname::kCoreIde), L"");
    EXPECT_EQ(Str2(rtlname::ExtractRelativePath, L"C:\\p\\proj.dpr", L"C:\\p\\unit.pas"), L"unit.pas");
    // The base directory lies two levels below the target's, hence two "..\" steps. With another
    // drive there is no relative form, and the target comes back whole.
    EXPECT_EQ(Str2(rtlname::ExtractRelativePath, L"C:\\p\\a\\b\\proj.dpr", L"C:\\p\\unit.pas"), L"..\\..\\unit.pas");
    EXPECT_EQ(Str2(rtlname::ExtractRelativePath, L"C:\\p\\proj.dpr", L"D:\\p\\unit.pas"), L"D:\\p\\unit.pas");
    EXPECT_EQ(Str2(rtlname::ExtractRelativePath, L"C:\\Proj\\SRC\\p.dpr", L"c:\\proj\\src\\u.pas"), L"u.pas");

    // S := ChangeFileExt(F, S): the result variable is the extension argument.
    void* Change = Export(rtlname::ChangeFileExt);
    UnicodeString F(L"C:\\dir\\unit.pas"), S(L".dcu");
    // S is read as the extension and written as the result. A replacement that cleared or
    // overwrote the result first would lose ".dcu" before copying it.
    HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Change, F.Raw(), S.Raw(), S.Var());
    EXPECT_EQ(S.Str(), L"C:\\dir\\unit.dcu");
    // ... and the file name argument.
    UnicodeString G(L"a.b.c");
    HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Change, G.Raw(), L"", G.Var());
    EXPECT_EQ(G.Str(), L"a.b");
    // A constant in the result variable (count -1) is never written into.
    struct {
        // The header must directly precede the text, because a Delphi string pointer addresses the
        // first character and the fields are found at negative offsets. The length 7 leaves out
        // the terminator in Text[7].
        TStrRec H;
        wchar_t Text[8];
    } Constant = {{1200, 2, -1, 7}, L"const.x"};
    wchar_t* Var = Constant.Text;
    UnicodeString Name(L"n.pas"), Ext(L".obj");
    HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Change, Name.Raw(), Ext.Raw(), &Var);
    EXPECT_EQ(std::wstring(Constant.Text, 7), L"const.x");
    EXPECT_EQ(UStrView(Var).Str(), L"n.obj");
    // Var now points to the newly made string rather than to Constant.Text. As a raw pointer it
    // has no destructor, so the string is released by hand.
    Rtl_UStrClr(&Var);
    // A result of its own with count 1 is reused.
    UnicodeString Own(L"0123456789");
    const wchar_t* OwnBuffer = Own.Raw();
    HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Change, Name.Raw(), Ext.Raw(), Own.Var());
    EXPECT_EQ(Own.Str(), L"n.obj");
    (void)OwnBuffer;
    FastFilePathStrFunctions::Finalize();
}

TEST(FileNames, OrdinalCompareFallbackAsCompareStringOrdinal)
{
    auto Native = reinterpret_cast<TOrdinalCompare>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CompareStringOrdinal"));
    ASSERT_NE(Native, nullptr);
    // B differs from A only at index 35000, so a comparison that stopped early would call them
    // equal. C differs there only in case, so its result turns on the Ignore flag.
    std::wstring A(40000, L'a'), B = A;
    B[35000] = L'b';
    std::wstring C = A;
    C[35000] = L'A';
    const std::wstring Short = A.substr(0, 32760);
    struct TCase {
        const std::wstring *X, *Y;
        int Lx, Ly;
        BOOL Ignore;
    };
    // A length of -1 means that the string ends at its terminator. With 34999 characters the
    // difference at index 35000 is out of reach, so A and B compare as equal. A against itself
    // with 40000 and 39999 is decided by length alone.
    const TCase kCases[] = {
        {&A, &B, 40000, 40000, FALSE}, {&B, &A, 40000, 40000, FALSE}, {&A, &C, 40000, 40000, FALSE},
        {&A, &C, 40000, 40000, TRUE},  {&A, &A, 40000, 39999, FALSE}, {&A, &Short, 40000, 32760, FALSE},
        {&A, &B, -1, -1, FALSE},       {&A, &B, 34999, 34999, FALSE}, {&A, &B, 0, 0, TRUE},
    };
    for (const TCase& K : kCases)
        EXPECT_EQ(OrdinalCompareFallback(K.X->c_str(), K.Lx, K.Y->c_str(), K.Ly, K.Ignore),
                  Native(K.X->c_str(), K.Lx, K.Y->c_str(), K.Ly, K.Ignore))
            << K.Lx << " " << K.Ly << " " << K.Ignore;
    // The same pointer twice: the lengths decide.
    EXPECT_EQ(OrdinalCompareFallback(A.c_str(), 3, A.c_str(), 5, FALSE), CSTR_LESS_THAN);
    // One bad pointer, and one flag that is neither TRUE nor FALSE. Zero signals failure and is
    // none of the CSTR_ results. The last error is cleared first, so that a value left from an
    // earlier call cannot satisfy the check.
    for (auto Bad : {std::pair<const wchar_t*, BOOL>{nullptr, FALSE}, {L"x", 2}}) {
        SetLastError(0);
        EXPECT_EQ(OrdinalCompareFallback(Bad.first, 1, L"x", 1, Bad.second), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}
