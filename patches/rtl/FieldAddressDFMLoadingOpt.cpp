// "RTL.FieldAddress": see FieldAddressDFMLoadingOpt.h.
#include "patches/rtl/FieldAddressDFMLoadingOpt.h"

#include "delphi/ClassTable.h"
#include "delphi/HostSeh.h"
#include "delphi/RtlSystem.h"
#include "engine/EntryCheck.h"
#include "engine/PatchWrites.h"
#include "patches/rtl/HostResult.h"
#include "registry/PatchRegistry.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

namespace {

const wchar_t kPatchId[] = L"RTL.FieldAddress";

struct TListedField {
    std::string_view Name; // UTF-8, in the class's field table (lives as long as the class)
    uint32_t Offset;
    int Order; // 0 for the instance's own class, growing towards the root: the most derived wins
};
using TFieldList = std::vector<TListedField>;

bool Before(const TListedField& A, const TListedField& B)
{
    const int C = CompareFieldNames(A.Name, B.Name);
    return C != 0 ? C < 0 : A.Order < B.Order;
}

// The form being loaded on this thread and its field list (nil when none).
thread_local void* CurrentInstance = nullptr;
thread_local const TFieldList* CurrentList = nullptr;

FieldAddressDFMLoadingOpt::TFieldTargets Targets;
void* StockInitInherited = nullptr; // the trampoline

// The fields of Instance's class and every ancestor, sorted by name; nil when there is no memory
// (the load then runs with the stock look-up).
TFieldList* BuildList(void* Instance)
{
    try {
        auto* L = new TFieldList;
        int Order = 0;
        for (ClassView C = ClassView::Of(Instance); C; C = C.Parent(), ++Order)
            ForEachOwnField(C.Ref(), [&](uint32_t Offset, std::string_view Name) { L->push_back({Name, Offset, Order}); });
        std::sort(L->begin(), L->end(), Before);
        return L;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Name as UTF-8 into Out (at most 255 bytes, as a ShortString holds); the length.
int Utf8Name(const wchar_t* Name, int Len, char* Out)
{
    int N = WideCharToMultiByte(CP_UTF8, 0, Name, Len, Out, 255, nullptr, nullptr);
    if (N == 0 && Len > 0) { // longer than 255 bytes: cut where a ShortString would
        char Big[1024];
        N = WideCharToMultiByte(CP_UTF8, 0, Name, Len < 340 ? Len : 340, Big, sizeof Big, nullptr, nullptr);
        N = N > 255 ? 255 : N;
        std::copy(Big, Big + N, Out);
    }
    return N;
}

void Find(TFindContext& Ctx)
{
    FieldAddressDFMLoadingOpt::TFieldTargets T;
    FieldAddressDFMLoadingOpt::FindTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

} // namespace

namespace FieldAddressDFMLoadingOpt {

bool FindTargets(TFindContext& Ctx, TFieldTargets& T)
{
    using namespace rtlsystem;
    T.FieldAddress = Ctx.Need(Ctx.Export(kRtl, kFieldAddress), L"System.TObject.FieldAddress");
    T.FieldAddressShort = Ctx.Need(Ctx.Export(kRtl, kFieldAddressShort), L"System.TObject.FieldAddress (ShortString)");
    T.InitInheritedComponent = Ctx.Need(Ctx.Export(kRtl, kInitInheritedComponent), L"Classes.InitInheritedComponent");
    if (T.InitInheritedComponent)
        Ctx.Need(EntryCoversWholeInstructions(T.InitInheritedComponent, 5), L"Classes.InitInheritedComponent (entry)");
    if (T.FieldAddress) Ctx.Need(EntryCoversWholeInstructions(T.FieldAddress, 5), L"System.TObject.FieldAddress (entry)");
    return Ctx.Complete();
}

HOST_REGISTER void* ListedFieldAddress(void* Instance, const wchar_t* Name)
{
    const int Len = hostresult::Len(Name);
    if (Len == 0) return nullptr;
    char Utf8[256];
    const int N = Utf8Name(Name, Len, Utf8 + 1);
    if (Instance && Instance == CurrentInstance && CurrentList) {
        const TListedField Key{std::string_view(Utf8 + 1, size_t(N)), 0, -1};
        auto It = std::lower_bound(CurrentList->begin(), CurrentList->end(), Key, Before);
        if (It == CurrentList->end() || CompareFieldNames(It->Name, Key.Name) != 0) return nullptr;
        return static_cast<uint8_t*>(Instance) + It->Offset;
    }
    Utf8[0] = char(uint8_t(N));
    return HostCall<void*(void*, const char*)>(Targets.FieldAddressShort, Instance, Utf8);
}

HOST_REGISTER bool FieldListLoader(void* Instance, const void* RootAncestor)
{
    void* const SavedInstance = CurrentInstance;
    const TFieldList* const SavedList = CurrentList;
    TFieldList* List = Instance ? BuildList(Instance) : nullptr;
    if (List) {
        CurrentInstance = Instance;
        CurrentList = List;
    }
    bool Result = false;
    THostException E;
    const bool Done = HostTryExcept(
        [&] { Result = HostCall<bool(void*, const void*)>(StockInitInherited, Instance, RootAncestor); }, &E);
    CurrentInstance = SavedInstance;
    CurrentList = SavedList;
    delete List;
    if (!Done) E.Reraise();
    return Result;
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"DFM FieldAddress performance")) return;
    TProcessModules Ctx;
    TFieldTargets T;
    if (!FindTargets(Ctx, T)) return;
    Targets = T;
    TPatchWrites W;
    W.EntryJump(T.FieldAddress, reinterpret_cast<const void*>(&ListedFieldAddress));
    void* Stock = W.Trampoline(T.InitInheritedComponent, reinterpret_cast<const void*>(&FieldListLoader));
    if (!Stock) return; // the transaction is refused: nothing written
    StockInitInherited = Stock; // before the commit: the wrapper may run as soon as it is written
    (void)CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { AddDeferredInstaller(&Install); }

void Finalize() {}

} // namespace FieldAddressDFMLoadingOpt
