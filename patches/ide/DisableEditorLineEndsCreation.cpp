// "IDE.EditorLineEndFont": the editor kernel's start-up no longer writes EditorLineEnd.ttr. Its
// file-stream constructor call gets an empty memory stream instead; a font file left behind by an
// earlier start is deleted, or, while another IDE holds it, moved aside and deleted at restart.
#include "patches/ide/EditorKernelHost.h"
#include "patches/ide/EditorPatches.h"

#include "delphi/HostCall.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "engine/Hooking.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <string>

namespace {

const wchar_t kPatchId[] = L"IDE.EditorLineEndFont";

// push fs:[eax]; mov fs:[eax],esp; push fmCreate; mov ecx,[ebp-4]; mov dl,1; mov eax,[TFileStream];
// call TFileStream.Create
const int16_t LineEndFontSite[] = {0x64, 0xFF, 0x30, 0x64, 0x89, 0x20, 0x68, SigAny, 0xFF, 0x00, 0x00, 0x8B, 0x4D,
                                   0xFC, 0xB2, 0x01, 0xA1, SigAny, SigAny, SigAny, SigAny, 0xE8, SigAny, SigAny,
                                   SigAny, SigAny};
static_assert(sizeof LineEndFontSite / 2 == 26);

bool FileExists(const std::wstring& Name) { return GetFileAttributesW(Name.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A file that exists and cannot be deleted: false. Missing or deleted: true.
bool GoneOrDeleted(const std::wstring& Name) { return !FileExists(Name) || DeleteFileW(Name.c_str()); }

void MoveLockedFontAside(const std::wstring& FileName)
{
    if (GoneOrDeleted(FileName)) return;
    std::wstring OldName = FileName + L".old";
    for (int N = 1; !GoneOrDeleted(OldName); ++N) OldName = FileName + L".old." + std::to_wstring(N);
    MoveFileExW(FileName.c_str(), OldName.c_str(), MOVEFILE_REPLACE_EXISTING);
    MoveFileExW(OldName.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// Constructor-shaped: EAX = class, DL = allocate, ECX = file name, the mode on the stack.
void* CreateLineEndStream(const void* ClassRef, uint32_t Alloc, const wchar_t* FileName, uint32_t Mode)
{
    return HostBoundary([&] {
        if (FileName && *FileName) MoveLockedFontAside(FileName);
        return Rtl_TObject_Create(RtlClass::TMemoryStream(), 1);
    });
}

// The file-stream constructor call in the kernel's start-up.
uint8_t* FindSite(TFindContext& Ctx)
{
    using namespace editorkernel;
    void* Init = Ctx.Need(Ctx.Export(kCoreIde, kInitEditorKernel), L"Edprocs.InitEditorKernel");
    if (!Init) return nullptr;
    auto* Site = static_cast<uint8_t*>(FindMethodPtr(Init, LineEndFontSite, 4096));
    // The call's rel32 is re-pointed: it must be an E8 there.
    if (Site && GetCallTargetAddress(Site + 21) == nullptr) Site = nullptr;
    return Ctx.Need(Site, L"line-end font stream creation");
}

void Find(TFindContext& Ctx) { FindSite(Ctx); }

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace DisableEditorLineEndsCreation {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Disable creation of EditorLineEnd.ttr")) return;
    TProcessModules Ctx;
    uint8_t* Site = FindSite(Ctx);
    if (!Site) return;
    TPatchWrites W;
    W.CallTarget(Site + 21, RegisterEntry<&CreateLineEndStream>());
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace DisableEditorLineEndsCreation
