// "VCL.TBitBtnDoubleBufferDefault": TBitBtn is painted double-buffered, but its published records
// declare DoubleBuffered False and ParentDoubleBuffered True, so the form writer leaves out
// exactly the values the button has. The two defaults in vcl140's read-only type information are
// rewritten in place; nothing is restored (the records stay changed for the process).
#include "patches/rtl/BitBtnDefaults.h"

#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <cstdint>

namespace {

const wchar_t kPatchId[] = L"VCL.TBitBtnDoubleBufferDefault";
const wchar_t kVcl[] = L"vcl140.bpl";
const char kBitBtnClass[] = "@Buttons@TBitBtn@";

bool FindBitBtn(TFindContext& Ctx, BitBtnDefaultsFix::TDefaultTargets& T)
{
    const void* Class = Ctx.Need(Ctx.Export(kVcl, kBitBtnClass), L"Buttons.TBitBtn");
    if (!Class) return false;
    return BitBtnDefaultsFix::FindDefaults(Ctx, Class, T);
}

void Find(TFindContext& Ctx)
{
    BitBtnDefaultsFix::TDefaultTargets T;
    FindBitBtn(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPatchId, &Find}};

void QueueDefault(TPatchWrites& W, typinfo::TPropInfoHead* P, int32_t Value)
{
    W.Bytes(reinterpret_cast<uint8_t*>(P) + typinfo::DefaultOffset, &Value, sizeof Value);
}

} // namespace

namespace BitBtnDefaultsFix {

bool FindDefaults(TFindContext& Ctx, const void* ButtonClass, TDefaultTargets& T)
{
    const void* Info = Ctx.Need(typinfo::ClassTypeInfo(ButtonClass), L"TBitBtn type info");
    if (!Info) return false;
    T.DoubleBuffered = Ctx.Need(typinfo::OwnPropInfo(Info, "DoubleBuffered"), L"TBitBtn's own DoubleBuffered record");
    T.ParentDoubleBuffered = typinfo::OwnPropInfo(Info, "ParentDoubleBuffered");
    return Ctx.Complete();
}

void Install()
{
    if (!RegisterPatch(kPatchId, L"TBitBtn DoubleBuffered default fix")) return;
    TProcessModules Ctx;
    TDefaultTargets T;
    if (!FindBitBtn(Ctx, T)) return;

    // ParentDoubleBuffered first and on its own: its write does not decide the patch's state.
    if (T.ParentDoubleBuffered && T.ParentDoubleBuffered->Default != 0) {
        TPatchWrites Parent;
        QueueDefault(Parent, T.ParentDoubleBuffered, 0);
        (void)Parent.Commit();
    }
    if (T.DoubleBuffered->Default == 1) {
        SetPatchIgnored(kPatchId); // the host already declares it
        return;
    }
    TPatchWrites W;
    QueueDefault(W, T.DoubleBuffered, 1);
    CommitPatch(kPatchId, W);
}

const TPatchFinder* Finders(std::size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }
void Finalize() {}

} // namespace BitBtnDefaultsFix
