/*
 * Keeps one linked list of search paths per kind, plus the current directory, as a snapshot that
 * can be copied and compared. Append, Clear and UpdateCurrentDir raise the Changed flag, and
 * nothing here lowers it except Assign, which puts back its earlier value. The lists own their
 * items.
 */
#include "patches/compiler/CompilerDirInfos.h"

namespace {

wchar_t FoldAscii(wchar_t C) { return C >= L'a' && C <= L'z' ? static_cast<wchar_t>(C - 32) : C; }

// Other letters are told apart by case: a directory spelt otherwise costs a rebuild, never a stale
// answer.
bool SameDirectory(const std::wstring& A, const std::wstring& B)
{
    if (A.size() != B.size()) return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (FoldAscii(A[i]) != FoldAscii(B[i])) return false;
    return true;
}

} // namespace

void TCompilerDirInfos::Append(int Kind, const char* Path)
{
    // An unknown kind is ignored without raising Changed.
    if (Kind < 0 || Kind >= kSearchKinds) return;
    auto* item = new TCompilerDirInfoItem{nullptr, Path};
    if (Tail_[Kind])
        Tail_[Kind]->Next = item;
    else
        Head_[Kind] = item;
    Tail_[Kind] = item;
    Changed = true;
}

void TCompilerDirInfos::Clear()
{
    for (int kind = 0; kind < kSearchKinds; ++kind) {
        for (TCompilerDirInfoItem* item = Head_[kind]; item;) {
            TCompilerDirInfoItem* next = item->Next;
            delete item;
            item = next;
        }
        Head_[kind] = Tail_[kind] = nullptr;
    }
    Changed = true;
}

void TCompilerDirInfos::Assign(const TCompilerDirInfos& Source)
{
    // Assigning to itself would otherwise clear the lists before they are copied.
    if (&Source == this) return;
    // Clear and Append both set the flag, so it is saved here and restored at the end; copying
    // alone does not count as a change.
    const bool changed = Changed;
    Clear();
    for (int kind = 0; kind < kSearchKinds; ++kind)
        for (const TCompilerDirInfoItem* item = Source.Head_[kind]; item; item = item->Next) Append(kind, item->Path.c_str());
    CurrentDir = Source.CurrentDir;
    Changed = changed;
}

bool TCompilerDirInfos::UpdateCurrentDir(const std::wstring& Dir)
{
    // An exact comparison, unlike the one in Equals: going from "C:\Src" to "C:\SRC" sets Changed,
    // yet Equals treats the two as the same.
    if (Dir == CurrentDir) return false;
    CurrentDir = Dir;
    Changed = true;
    return true;
}

bool TCompilerDirInfos::Equals(const TCompilerDirInfos& Other) const
{
    if (!SameDirectory(CurrentDir, Other.CurrentDir)) return false;
    for (int kind = 0; kind < kSearchKinds; ++kind) {
        const TCompilerDirInfoItem* a = Head_[kind];
        const TCompilerDirInfoItem* b = Other.Head_[kind];
        // Order matters, and paths must match exactly, case included. A list that is only the
        // start of the other fails the test after the loop, because one pointer is still set.
        for (; a && b; a = a->Next, b = b->Next)
            if (a->Path != b->Path) return false;
        if (a || b) return false;
    }
    return true;
}

std::size_t TCompilerDirInfos::Length(int Kind) const
{
    std::size_t n = 0;
    for (const TCompilerDirInfoItem* item = First(Kind); item; item = item->Next) ++n;
    return n;
}
