// "IDE.GotoSymbolDecl": the goto-declaration command runs with the active project's directory as
// the current directory (the host looks the symbol's unit up by a relative name), with the
// background parser stopped and locked meanwhile. The IDE calls the command through its procedure
// variable Codcmplt.GotoCurrentSymbolDeclaration, so the patch is that variable's new value.
#include "patches/ide/BackgroundParserUtils.h"
#include "patches/ide/ParserPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/ParserHost.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

const wchar_t kPatchId[] = L"IDE.GotoSymbolDecl";

struct TGotoTargets {
    BackgroundParserUtils::TParserTargets Parser;
    void** GotoVar;          // Codcmplt.GotoCurrentSymbolDeclaration
    void* GetActiveProject;  // ToolsAPI.GetActiveProject
};

bool FindTargets(TFindContext& Ctx, TGotoTargets& T)
{
    BackgroundParserUtils::FindParserTargets(Ctx, T.Parser);
    T.GotoVar = Ctx.Need(static_cast<void**>(BackgroundParserUtils::DataExport(Ctx, parserhost::kCoreIde,
                                                                               parserhost::kGotoSymbolDeclVar)),
                         L"Codcmplt.GotoCurrentSymbolDeclaration");
    T.GetActiveProject = Ctx.Need(Ctx.Export(parserhost::kDesignIde, parserhost::kGetActiveProject),
                                  L"ToolsAPI.GetActiveProject");
    return Ctx.Complete();
}

void Find(TFindContext& Ctx)
{
    TGotoTargets T{};
    FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void* OrgGotoSymbolDecl = nullptr;
void* GetActiveProject = nullptr;

std::wstring CurrentDirectory()
{
    DWORD N = GetCurrentDirectoryW(0, nullptr);
    std::vector<wchar_t> Buf(N + 1);
    N = GetCurrentDirectoryW(DWORD(Buf.size()), Buf.data());
    return std::wstring(Buf.data(), N);
}

// The directory part of a file name ("" when it has none).
std::wstring DirectoryOf(const wchar_t* FileName)
{
    const std::wstring F = FileName ? FileName : L"";
    const size_t Slash = F.find_last_of(L"\\/:");
    if (Slash == std::wstring::npos) return L"";
    // A root keeps its separator ("C:\", "\"), as does a drive ("C:").
    const bool Root = Slash == 0 || (Slash == 2 && F[1] == L':') || F[Slash] == L':';
    return F.substr(0, Root ? Slash + 1 : Slash);
}

// Makes the active project's directory current (nothing when there is no project or its file
// name has no directory); the hidden results are released on every path.
void EnterProjectDirectory()
{
    void* Project = nullptr;
    wchar_t* FileName = nullptr;
    HostTryFinally(
        [&] {
            HostCall<void(void**)>(GetActiveProject, &Project);
            if (!Project) return;
            IntfCall<void(void*, wchar_t**)>(Project, parserhost::kProjectFileNameSlot, Project, &FileName);
            const std::wstring Dir = DirectoryOf(FileName);
            if (!Dir.empty()) SetCurrentDirectoryW(Dir.c_str());
        },
        [&] {
            Rtl_UStrClr(&FileName);
            if (Project) IntfRelease(Project);
        });
}

bool GotoSymbolDeclInProjectDir()
{
    return HostBoundary([&] {
        bool Result = false;
        if (!OrgGotoSymbolDecl) return Result;
        std::wstring Saved = CurrentDirectory();
        void* Locked = BackgroundParserUtils::CancelAndLock();
        HostTryFinally(
            [&] {
                EnterProjectDirectory();
                Result = HostCall<bool()>(OrgGotoSymbolDecl);
            },
            [&] {
                SetCurrentDirectoryW(Saved.c_str());
                std::wstring().swap(Saved); // a host exception goes on past this frame's destructors
                BackgroundParserUtils::Unlock(Locked);
            });
        return Result;
    });
}

} // namespace

namespace GotoCurrentSymbolDeclFix {

void Install()
{
    if (!RegisterPatch(kPatchId, L"GotoSymbolDeclaration current directory fix")) return;
    TProcessModules Ctx;
    TGotoTargets T{};
    if (!FindTargets(Ctx, T)) return;
    // A variable without a routine would leave the command answering false for good.
    void* Org = nullptr;
    if (!SafeRead(&Org, T.GotoVar, sizeof Org) || !Org) return;
    OrgGotoSymbolDecl = Org;
    GetActiveProject = T.GetActiveProject;
    TPatchWrites W;
    W.Pointer(T.GotoVar, RegisterEntry<&GotoSymbolDeclInProjectDir>(), TWriteKind::RawBytes);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace GotoCurrentSymbolDeclFix
