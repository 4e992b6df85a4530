// "IDE.AddToList": Toolutils.AddToList puts a notifier into the first nil slot of an interface list
// (removed notifiers leave nil, so handed-out indices stay valid) or appends it. The host reads the
// list element by element without holding its lock from the scan to the store; the replacement
// finds the slot with one IndexOf(nil) and stores under the list's lock, so two threads never take
// the same slot. The host routine is never called.
#include "patches/ide/PalettePatches.h"

#include "delphi/HostCall.h"
#include "delphi/InterfaceList.h"
#include "delphi/SehFrames.h"
#include "delphi/ToolsApi.h"
#include "engine/EntryCheck.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

namespace {

const wchar_t kPatchId[] = L"IDE.AddToList";
const char kAddToList[] =
    "@Toolutils@AddToList$qqrx50System@%DelphiInterface$t22Classes@IInterfaceList%45System@%DelphiInterface$t17System@"
    "IInterface%";

// function AddToList(const List: IInterfaceList; const Item: IInterface): Integer
int FastAddToList(void* List, void* Item)
{
    int Index = -1;
    // The caller's reference may be the only one; the item must live until it is stored.
    if (Item) IntfAddRef(Item);
    HostTryFinally(
        [&] {
            IntfCall<void(void*)>(List, intflist_slot::Lock, List);
            HostTryFinally(
                [&] {
                    Index = IntfCall<int(void*, void*)>(List, intflist_slot::IndexOf, List, nullptr);
                    if (Index == -1)
                        Index = IntfCall<int(void*, void*)>(List, intflist_slot::Add, List, Item);
                    else
                        IntfCall<void(void*, int, void*)>(List, intflist_slot::Put, List, Index, Item);
                },
                [&] { IntfCall<void(void*)>(List, intflist_slot::Unlock, List); });
        },
        [&] {
            if (Item) IntfRelease(Item);
        });
    return Index;
}

void* FindHost(TFindContext& Ctx)
{
    void* Host = Ctx.Need(Ctx.Export(L"designide140.bpl", kAddToList), L"Toolutils.AddToList");
    if (Host && !Ctx.Need(EntryCoversWholeInstructions(Host, 5), L"Toolutils.AddToList entry")) return nullptr;
    return Host;
}

void Find(TFindContext& Ctx) { FindHost(Ctx); }

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace ToolUtilNotifierOptimization {

void Install()
{
    if (!RegisterPatch(kPatchId, L"Optimized AddToList (AddNotifier) function")) return;
    TProcessModules Ctx;
    void* Host = FindHost(Ctx);
    if (!Host) return;
    TPatchWrites W;
    W.EntryJump(Host, RegisterEntry<&FastAddToList>()); // stays until the process ends
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }
void Finalize() {}

} // namespace ToolUtilNotifierOptimization
