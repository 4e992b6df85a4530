// The coreide140.bpl patches: "IDE.Editor.DisableUndoProtect", "IDE.Editor.CopyTrimTrailingBlanks",
// "IDE.EditorLineEndFont" and "IDE.EditorControl.CnWizardsAV", each against the unpatched package on
// the same data.
#include "tests/support/PatchFixture.h"

#include "patches/ide/EditorKernelHost.h"

#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "patches/ide/EditorPatches.h"
#include "standin/coreide140/EditorKernel.h"
#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The exports the patches take over, by the names the patches use.
using editorkernel::kEkEval;
using editorkernel::kHideBlock;
using editorkernel::kPointFromEdPos;
constexpr const wchar_t* kCore = editorkernel::kCoreIde;
constexpr const char* kWriteBlock = editorkernel::kWriteBlockToStream;
constexpr const char* kBlockSize = editorkernel::kTextBlockSize;
constexpr const char* kInitKernel = editorkernel::kInitEditorKernel;

uint8_t* Export(const char* Name) { return static_cast<uint8_t*>(testsupport::ModuleExport(kCore, Name)); }

// The module whose image holds P (0 when none).
HMODULE ModuleOf(const void* P)
{
    HMODULE M = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCWSTR>(P), &M);
    return M;
}

// The entry now jumps (E9) into our own code, NOPs over the rest of the first whole instructions.
void ExpectRedirectedToUs(const uint8_t* Entry, size_t Nops)
{
    ASSERT_EQ(Entry[0], 0xE9);
    int32_t Rel;
    std::memcpy(&Rel, Entry + 1, 4);
    EXPECT_EQ(ModuleOf(Entry + 5 + Rel), GetModuleHandleW(nullptr));
    for (size_t I = 0; I < Nops; ++I) EXPECT_EQ(Entry[5 + I], 0x90);
}

TEkView* NewView(uint32_t Flags, std::vector<const char*> Lines = {})
{
    auto Create = StandIn<TEkView* (*)(uint32_t, const char* const*, int)>(kCore, "StandInCreateView");
    return Create(Flags, Lines.data(), static_cast<int>(Lines.size()));
}
uint32_t Flags(TEkView* V) { return V->Buffer->Flags(); }

struct TEval {
    bool Raised;
    std::string RaisedClass;
    uint16_t Result;
    uint32_t Seen;  // the flags the command saw
    uint32_t After; // the flags afterwards
    long AutoChanges;
};

TEval Eval(uint32_t FlagsBefore, TEdCmd Cmd)
{
    TEkView* View = NewView(FlagsBefore);
    ResetCounter(kCore, "AutoChanges");
    TEval R{};
    THostException E;
    const bool Done = HostTryExcept(
        [&] { R.Result = HostCall<uint16_t(TEkView*, TEdCmd*, uint32_t)>(Export(kEkEval), View, &Cmd, 0u); }, &E);
    R.Raised = !Done;
    if (R.Raised) {
        R.RaisedClass = E.ClassName();
        E.Release();
    }
    R.Seen = StandIn<uint32_t (*)()>(kCore, "StandInLastEvalFlags")();
    R.After = Flags(View);
    R.AutoChanges = Counter(kCore, "AutoChanges");
    StandIn<void (*)(TEkView*)>(kCore, "StandInFreeView")(View);
    return R;
}

} // namespace

TEST(DisableUndoProtect, CommandsOnUndoDisabledBuffersRunWithoutAutoChanges)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    const TEdCmd Cmd{7, 0x4000, 0x1, 0};       // the command sets 0x4000 and clears 0x1
    const TEdCmd Failing{7, 0x4000, 0x1, 1};   // the same, then raises

    TEval Host = Eval(0x841, Cmd);
    EXPECT_EQ(Host.Result, 8);
    EXPECT_EQ(Host.Seen, 0x841u);
    EXPECT_EQ(Host.AutoChanges, 1);

    uint8_t* Entry = Export(kEkEval);
    ResetRegistry();
    {
        testsupport::TCodeSnapshot Before(Entry, 8);
        testsupport::TBrokenByte Break(Entry, 0xCC);
        EditorDisableUndoProtect::Install();
        Break.Restore();
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"IDE.Editor.DisableUndoProtect"), "failed ");
    }
    ResetRegistry();
    EditorDisableUndoProtect::Install();
    ASSERT_EQ(PatchState(L"IDE.Editor.DisableUndoProtect"), "applied");
    ExpectRedirectedToUs(Entry, 0); // 55 8B EC 53 56: five whole bytes, no NOP

    // Undo disabled: the command sees 0x20 and 0x200 set and 0x40 clear, makes no automatic change;
    // afterwards 0x40 is back, 0x20/0x200 clear again, and the command's own changes stay.
    TEval Patched = Eval(0x841, Cmd);
    EXPECT_EQ(Patched.Result, 8);
    EXPECT_EQ(Patched.Seen, 0xA21u);
    EXPECT_EQ(Patched.AutoChanges, 0);
    EXPECT_EQ(Patched.After, 0x4840u);
    EXPECT_EQ(Patched.After, Host.After);

    // Bits that were set before stay set.
    EXPECT_EQ(Eval(0xA61, Cmd).After, 0x4A60u);

    // The command raises: the flags are restored all the same, and the exception reaches the caller.
    TEval Raised = Eval(0x841, Failing);
    EXPECT_TRUE(Raised.Raised);
    EXPECT_EQ(Raised.RaisedClass, "EListError");
    EXPECT_EQ(Raised.After, 0x4840u);

    // Undo enabled: the flags are not touched.
    TEval Enabled = Eval(0x41, Cmd);
    EXPECT_EQ(Enabled.Seen, 0x41u);
    EXPECT_EQ(Enabled.After, 0x4040u);
}

namespace {

// A stream that is not a memory stream: records SetSize and the bytes written.
struct TRecordingStream {
    TDerivedClass Class{RtlClass::TStream(), "TRecordingStream"};
    static inline std::string Written;
    static inline std::vector<int64_t> SetSizes;
    static inline int64_t Position = 0;

    static int Write(void* Self, const void* Buffer, int Count)
    {
        Written.append(static_cast<const char*>(Buffer), static_cast<size_t>(Count));
        Position += Count;
        return Count;
    }
    static void SetSize(void* Self, int64_t Size) { SetSizes.push_back(Size); }
    static int64_t Seek(void* Self, int64_t Offset, uint32_t Origin)
    {
        Position = Origin == 0 ? Offset : Position + Offset;
        return Position;
    }
    TRecordingStream()
    {
        Class.OverrideVirtual(tstream_slot::Write, RegisterEntry<&Write>());
        Class.OverrideVirtual(tstream_slot::SetSize64, RegisterEntry<&SetSize>());
        Class.OverrideVirtual(tstream_slot::Seek64, RegisterEntry<&Seek>());
    }
};

struct TCopy {
    std::string Text;  // what the stream holds up to its size
    int Size, Position;
    uint32_t FlagsAfter;
    bool Raised;
};

TCopy CopyToMemory(TEkView* View)
{
    void* MS = Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    TCopy R{};
    R.Raised = !HostTryExcept([&] { StandIn<void (*)(TEkView*, void*)>(kCore, "StandInCopyBlock")(View, MS); });
    auto* Rec = static_cast<TMemoryStreamRec*>(MS);
    R.Size = Rec->Size;
    R.Position = Rec->Position;
    R.Text.assign(static_cast<const char*>(Rec->Memory), static_cast<size_t>(Rec->Position));
    R.FlagsAfter = Flags(View);
    Rtl_TObject_Free(MS);
    return R;
}

const std::vector<const char*> kBlock = {"alpha   ", "beta", "  gamma  "};
const char kTrimmed[] = "alpha\r\nbeta\r\n  gamma";

} // namespace

TEST(CopyTrimTrailingBlanks, MemoryStreamEndsWithTheLastByteWritten)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    TEkView* View = NewView(0x1, kBlock);

    // Unpatched: sized for 25 bytes, 20 written: five bytes of garbage behind the text.
    TCopy Host = CopyToMemory(View);
    EXPECT_EQ(Host.Text, kTrimmed);
    EXPECT_EQ(Host.Size, 25);
    EXPECT_EQ(Host.Position, 20);

    uint8_t* Write = Export(kWriteBlock);
    uint8_t* Size = Export(kBlockSize);
    for (uint8_t* Broken : {Write, Size}) {
        ResetRegistry();
        testsupport::TCodeSnapshot W(Write, 8), S(Size, 8);
        testsupport::TBrokenByte Break(Broken, 0xCC);
        EditorWriteBlockToStreamSizeFix::Install();
        Break.Restore();
        EXPECT_TRUE(W.Unchanged());
        EXPECT_TRUE(S.Unchanged());
        EXPECT_EQ(PatchState(L"IDE.Editor.CopyTrimTrailingBlanks"), "failed ");
    }
    ResetRegistry();
    EditorWriteBlockToStreamSizeFix::Install();
    ASSERT_EQ(PatchState(L"IDE.Editor.CopyTrimTrailingBlanks"), "applied");
    ExpectRedirectedToUs(Write, 0);
    ExpectRedirectedToUs(Size, 0);

    TCopy Patched = CopyToMemory(View);
    EXPECT_EQ(Patched.Text, kTrimmed);
    EXPECT_EQ(Patched.Size, 20);
    EXPECT_EQ(Patched.Position, 20);
    EXPECT_EQ(Patched.FlagsAfter, 0x1u);

    // With the keep option on the block is still copied without trailing blanks; the option survives.
    StandIn<void (*)(TEkView*, uint32_t, int)>(kCore, "StandInSetViewFlags")(View, 0x41, 0);
    TCopy Keep = CopyToMemory(View);
    EXPECT_EQ(Keep.Text, kTrimmed);
    EXPECT_EQ(Keep.Size, 20);
    EXPECT_EQ(Keep.FlagsAfter, 0x41u);

    // The size routine returns the host's result and restores the flags.
    EXPECT_EQ(HostCall<int(TEkView*, bool)>(Size, View, false), 25);
    EXPECT_EQ(Flags(View), 0x41u);

    // A stream of another class keeps the size the host gave it.
    static TRecordingStream Recording;
    void* Other = Rtl_TObject_Create(Recording.Class.Ref(), 1);
    TRecordingStream::Written.clear();
    TRecordingStream::SetSizes.clear();
    StandIn<void (*)(TEkView*, void*)>(kCore, "StandInCopyBlock")(View, Other);
    EXPECT_EQ(TRecordingStream::Written, kTrimmed);
    EXPECT_EQ(TRecordingStream::SetSizes, (std::vector<int64_t>{25}));
    Rtl_TObject_Free(Other);

    // The write raises: flags restored, the stream not cut.
    StandIn<void (*)(TEkView*, uint32_t, int)>(kCore, "StandInSetViewFlags")(View, 0x41, 1);
    TCopy Failed = CopyToMemory(View);
    EXPECT_TRUE(Failed.Raised);
    EXPECT_EQ(Failed.FlagsAfter, 0x41u);
    EXPECT_EQ(Failed.Size, 25);

    StandIn<void (*)(TEkView*)>(kCore, "StandInFreeView")(View);
}

namespace {

std::wstring TempFontDir()
{
    wchar_t Tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, Tmp);
    std::wstring Dir = std::wstring(Tmp) + L"brevanto-font-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                       std::to_wstring(GetTickCount());
    CreateDirectoryW(Dir.c_str(), nullptr);
    return Dir;
}

bool Exists(const std::wstring& F) { return GetFileAttributesW(F.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Contents(const std::wstring& F)
{
    std::string Text(256, '\0');
    DWORD Read = 0;
    HANDLE H = CreateFileW(F.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (H == INVALID_HANDLE_VALUE) return "";
    ReadFile(H, Text.data(), static_cast<DWORD>(Text.size()), &Read, nullptr);
    CloseHandle(H);
    Text.resize(Read);
    return Text;
}

void Touch(const std::wstring& F)
{
    HANDLE H = CreateFileW(F.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(H);
}

// Held open without sharing: neither deletable nor movable while the handle lives.
HANDLE Lock(const std::wstring& F)
{
    return CreateFileW(F.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
}

std::wstring PendingRenames()
{
    HKEY K;
    std::wstring Out;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &K))
        return Out;
    DWORD Type = 0, Size = 0;
    if (!RegQueryValueExW(K, L"PendingFileRenameOperations", nullptr, &Type, nullptr, &Size) && Size) {
        Out.resize(Size / 2);
        RegQueryValueExW(K, L"PendingFileRenameOperations", nullptr, &Type, reinterpret_cast<BYTE*>(Out.data()), &Size);
        for (wchar_t& C : Out)
            if (!C) C = L'|';
    }
    RegCloseKey(K);
    return Out;
}

} // namespace

TEST(EditorLineEndFont, KernelStartupWritesNoFontFile)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    const std::wstring Dir = TempFontDir();
    const std::wstring Font = Dir + L"\\EditorLineEnd.ttr";
    StandIn<void (*)(const wchar_t*)>(kCore, "StandInSetLineEndFontDir")(Dir.c_str());
    auto InitKernel = [] { HostCall<void()>(Export(kInitKernel)); };

    // Unpatched: the font file is written and added as a font.
    ResetCounter(kCore, "FontRegistrations");
    InitKernel();
    EXPECT_TRUE(Exists(Font));
    EXPECT_EQ(Contents(Font), std::string("\x00\x01\x00\x00" "EditorLineEnd glyphs", 24));
    EXPECT_EQ(Counter(kCore, "FontRegistrations"), 1);
    DeleteFileW(Font.c_str());

    // The start-up's font check, as the startup package finds and changes it: its pattern within
    // the routine's first 1024 bytes, and the call made to return false stops the font's registration.
    auto* Check = static_cast<uint8_t*>(testsupport::ModuleExport(kCore, "StandInFontRegisterSite"));
    ASSERT_NE(Check, nullptr);
    EXPECT_EQ(testsupport::PatternMismatch(Check, "EB F0 8B 45 FC E8 ?? ?? ?? ?? 84 C0 74 2C 6A 00 8B 45 FC E8"), -1);
    EXPECT_LT(Check + 20, Export(kInitKernel) + 1024);
    {
        const std::vector<uint8_t> Call(Check + 5, Check + 10);
        const uint8_t ReturnsFalse[] = {0x90, 0x90, 0x90, 0x33, 0xC0};
        testsupport::WriteCode(Check + 5, ReturnsFalse, sizeof ReturnsFalse);
        ResetCounter(kCore, "FontRegistrations");
        InitKernel();
        EXPECT_TRUE(Exists(Font));
        EXPECT_EQ(Counter(kCore, "FontRegistrations"), 0);
        testsupport::WriteCode(Check + 5, Call.data(), Call.size());
        DeleteFileW(Font.c_str());
    }

    auto* Site = static_cast<uint8_t*>(testsupport::ModuleExport(kCore, "StandInLineEndFontSite"));
    ASSERT_NE(Site, nullptr);
    ResetRegistry();
    {
        testsupport::TCodeSnapshot Before(Site, 26);
        testsupport::TBrokenByte Break(Site + 14); // the B2 of mov dl, 1
        DisableEditorLineEndsCreation::Install();
        Break.Restore();
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"IDE.EditorLineEndFont"), "failed ");
    }
    ResetRegistry();
    const std::vector<uint8_t> Old(Site, Site + 26);
    DisableEditorLineEndsCreation::Install();
    ASSERT_EQ(PatchState(L"IDE.EditorLineEndFont"), "applied");
    for (size_t I = 0; I < 22; ++I) EXPECT_EQ(Site[I], Old[I]) << I;
    int32_t Rel;
    std::memcpy(&Rel, Site + 22, 4);
    EXPECT_EQ(ModuleOf(Site + 26 + Rel), GetModuleHandleW(nullptr));

    // Patched: no file, so no font to add; a file left from before is deleted.
    ResetCounter(kCore, "FontRegistrations");
    InitKernel();
    EXPECT_FALSE(Exists(Font));
    Touch(Font);
    InitKernel();
    EXPECT_FALSE(Exists(Font));
    EXPECT_EQ(Counter(kCore, "FontRegistrations"), 0);

    // The file and "<file>.old" are held by another IDE: the first free name from ".old.1" on is
    // chosen and scheduled for deletion at restart; nothing is written to the held file.
    HANDLE HeldFont = Lock(Font);
    HANDLE HeldOld = Lock(Font + L".old");
    HANDLE HeldOld1 = Lock(Font + L".old.1");
    InitKernel();
    const std::wstring Pending = PendingRenames();
    EXPECT_NE(Pending.find(Font + L".old.2|"), std::wstring::npos) << testsupport::Utf8(Pending);
    EXPECT_EQ(Pending.find(Font + L".old.1|"), std::wstring::npos);
    EXPECT_EQ(GetFileSize(HeldFont, nullptr), 0u);
    for (HANDLE H : {HeldFont, HeldOld, HeldOld1}) CloseHandle(H);
    for (const wchar_t* S : {L"", L".old", L".old.1", L".old.2"}) DeleteFileW((Font + S).c_str());
    RemoveDirectoryW(Dir.c_str());
}

namespace {

struct TPoint32 {
    int32_t X, Y;
    bool operator==(const TPoint32&) const = default;
};

struct TPointRun {
    bool Raised;
    std::string Class;
    TPoint32 Point;
};

TPointRun PointFrom(void* Control, int Col, int Line)
{
    TEdPos Pos{static_cast<int16_t>(Col), Line};
    TPointRun R{false, "", {77, 77}};
    THostException E;
    R.Raised = !HostTryExcept(
        [&] {
            HostCall<void(void*, const TEdPos*, uint32_t, uint32_t, TPoint32*)>(Export(kPointFromEdPos), Control, &Pos,
                                                                                0u, 0u, &R.Point);
        },
        &E);
    if (R.Raised) {
        R.Class = E.ClassName();
        E.Release();
    }
    return R;
}

} // namespace

TEST(CnWizardsAV, TornDownControlAnswersZeroOtherExceptionsPass)
{
    ASSERT_NE(LoadStandIn(kCore), nullptr);
    auto Create = StandIn<void* (*)(int, int)>(kCore, "StandInCreateEditControl");
    auto TearDown = StandIn<void (*)(void*, int)>(kCore, "StandInTearDownEditControl");
    auto Free = StandIn<void (*)(void*)>(kCore, "StandInFreeEditControl");

    // Unpatched: a live control answers its point; one whose view was freed faults.
    void* Live = Create(10, 0);
    const TPointRun HostLive = PointFrom(Live, 5, 12);
    EXPECT_FALSE(HostLive.Raised);
    EXPECT_EQ(HostLive.Point, (TPoint32{32, 16}));
    void* Dying = Create(10, 0);
    TearDown(Dying, 1);
    const TPointRun HostDying = PointFrom(Dying, 5, 12);
    EXPECT_TRUE(HostDying.Raised);
    EXPECT_EQ(HostDying.Class, "EAccessViolation");

    uint8_t* Entry = Export(kPointFromEdPos);
    uint8_t* HideBlock = Export(kHideBlock);
    for (uint8_t* Broken : {HideBlock + 9, Entry}) {
        ResetRegistry();
        testsupport::TCodeSnapshot Before(Entry, 8);
        testsupport::TBrokenByte Break(Broken, 0xCC);
        CnWizardsCloseEditorFix::Install();
        Break.Restore();
        EXPECT_TRUE(Before.Unchanged());
        EXPECT_EQ(PatchState(L"IDE.EditorControl.CnWizardsAV"), "failed ");
    }
    ResetRegistry();
    CnWizardsCloseEditorFix::Install();
    ASSERT_EQ(PatchState(L"IDE.EditorControl.CnWizardsAV"), "applied");
    ExpectRedirectedToUs(Entry, 0);

    // A live control: the host's answer.
    EXPECT_EQ(PointFrom(Live, 5, 12).Point, HostLive.Point);
    EXPECT_FALSE(PointFrom(Live, 5, 12).Raised);
    // The view freed under the control: the access violation becomes (0, 0).
    TPointRun Patched = PointFrom(Dying, 5, 12);
    EXPECT_FALSE(Patched.Raised);
    EXPECT_EQ(Patched.Point, (TPoint32{0, 0}));
    // The view field cleared: (0, 0) without calling the host.
    TearDown(Dying, 2);
    ResetCounter(kCore, "PointFromEdPosCalls");
    EXPECT_EQ(PointFrom(Dying, 5, 12).Point, (TPoint32{0, 0}));
    EXPECT_EQ(Counter(kCore, "PointFromEdPosCalls"), 0);
    // No control at all, or a control whose memory is gone: (0, 0).
    EXPECT_EQ(PointFrom(nullptr, 5, 12).Point, (TPoint32{0, 0}));
    void* Gone = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    TPointRun FreedControl = PointFrom(Gone, 5, 12);
    EXPECT_FALSE(FreedControl.Raised);
    EXPECT_EQ(FreedControl.Point, (TPoint32{0, 0}));
    // Any other exception passes on unchanged.
    TPointRun Invalid = PointFrom(Live, 5, 0);
    EXPECT_TRUE(Invalid.Raised);
    EXPECT_EQ(Invalid.Class, "EListError");

    VirtualFree(Gone, 0, MEM_RELEASE);
    Free(Live);
    Free(Dying);
}
