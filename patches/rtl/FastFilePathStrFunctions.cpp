// "IDE.FilePathStrFunctions": ExtractFilePath, ExtractFileDir, ExtractFileName, ExtractFileExt,
// ChangeFileExt and coreide140's ExtractModuleName scan the name once from its end and copy once
// (restored at finalization). "IDE.ExtractRelativePath", registered only when the first is
// enabled: the relative path compares directory segments ordinally in place and is assembled in
// one allocation of its exact length (restored at finalization).
#include "patches/rtl/FilePaths.h"
#include "patches/rtl/HostResult.h"
#include "patches/rtl/RtlPatches.h"

#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchWrites.h"
#include "registry/PatchRegistry.h"

#include <cstring>

using namespace hostresult;
using namespace filepaths;

namespace {

const wchar_t kPathId[] = L"IDE.FilePathStrFunctions";
const wchar_t kRelativeId[] = L"IDE.ExtractRelativePath";

// The comparison the relative path uses, resolved at install.
TOrdinalCompare RelativeCompare = nullptr;

HOST_REGISTER void ExtractFilePath(const wchar_t* S, wchar_t** Result)
{
    const int N = LastPathDelim(Chars(S), Len(S));
    if (N == Len(S))
        Assign(Result, S);
    else
        Copy(Result, S, N);
}

HOST_REGISTER void ExtractFileDir(const wchar_t* S, wchar_t** Result)
{
    int N = LastPathDelim(Chars(S), Len(S));
    if (N > 1 && S[N - 1] == L'\\' && !IsPathDelim(S[N - 2])) --N;
    if (N == Len(S))
        Assign(Result, S);
    else
        Copy(Result, S, N);
}

HOST_REGISTER void ExtractFileName(const wchar_t* S, wchar_t** Result)
{
    const int N = LastPathDelim(Chars(S), Len(S));
    if (N == 0)
        Assign(Result, S);
    else
        Copy(Result, S + N, Len(S) - N);
}

// 0-based index of the extension's dot, or -1: the last ".", ":" or backslash decides.
int ExtensionDot(const wchar_t* S, int L)
{
    for (int I = L - 1; I >= 0; --I) {
        if (S[I] == L'.') return I;
        if (IsPathDelim(S[I])) return -1;
    }
    return -1;
}

HOST_REGISTER void ExtractFileExt(const wchar_t* S, wchar_t** Result)
{
    const int Dot = ExtensionDot(Chars(S), Len(S));
    if (Dot < 0)
        Copy(Result, nullptr, 0);
    else if (Dot == 0)
        Assign(Result, S);
    else
        Copy(Result, S + Dot, Len(S) - Dot);
}

// The result's own buffer is reused only when it is not shared (count 1) and is neither argument:
// S := ChangeFileExt(F, S) must read S before anything is written, and constants are read-only.
HOST_REGISTER void ChangeFileExt(const wchar_t* S, const wchar_t* Ext, wchar_t** Result)
{
    const int Ls = Len(S), Le = Len(Ext);
    if (!Ls) return Assign(Result, Ext);
    const int Dot = ExtensionDot(S, Ls);
    const int Head = Dot < 0 ? Ls : Dot;
    const int N = Head + Le;
    if (Head == Ls && !Le) return Assign(Result, S);
    wchar_t* R = *Result;
    const bool Reuse = R && R != S && R != Ext && StrRec(R)->RefCnt == 1 && N > 0;
    if (Reuse) {
        if (Len(R) != N) Rtl_UStrSetLength(Result, N);
        R = *Result;
    } else {
        R = New(N);
    }
    if (Head) std::memcpy(R, S, size_t(Head) * 2);
    if (Le) std::memcpy(R + Head, Ext, size_t(Le) * 2);
    if (!Reuse) Store(Result, R);
}

HOST_REGISTER void ExtractModuleName(const wchar_t* S, wchar_t** Result)
{
    const int L = Len(S);
    const int Start = LastPathDelim(Chars(S), L);
    int Stop = L;
    for (int I = L - 1; I >= Start; --I)
        if (S[I] == L'.') {
            Stop = I;
            break;
        }
    if (Start == 0 && Stop == L)
        Assign(Result, S);
    else
        Copy(Result, S + Start, Stop - Start);
}

bool SameOrdinal(const wchar_t* A, int La, const wchar_t* B, int Lb)
{
    return RelativeCompare(La ? A : L"", La, Lb ? B : L"", Lb, TRUE) == CSTR_EQUAL;
}

// Segments of a directory part (each ends at a backslash; after the last one an empty segment).
struct TSegments {
    const wchar_t* S;
    int Pos, End; // the current segment starts at Pos; End is the directory part's end
    bool Left() const { return Pos <= End; }
    int Length() const
    {
        int I = Pos;
        while (I < End && S[I] != L'\\') ++I;
        return I - Pos;
    }
    void Next() { Pos += Length() + 1; }
};

TSegments Segments(const wchar_t* S, int L)
{
    const TSpan D = DirectoryPart(S, L);
    // An empty directory part has no segments.
    return D.Length ? TSegments{S, D.Start, D.Start + D.Length} : TSegments{S, 1, 0};
}

HOST_REGISTER void FastRelativePath(const wchar_t* Base, const wchar_t* Dest, wchar_t** Result)
{
    const wchar_t* B = Chars(Base);
    const wchar_t* D = Chars(Dest);
    const int Lb = Len(Base), Ld = Len(Dest);
    if (!SameOrdinal(B, DrivePrefixLength(B, Lb), D, DrivePrefixLength(D, Ld))) return Assign(Result, Dest);

    TSegments SB = Segments(B, Lb), SD = Segments(D, Ld);
    while (SB.Left() && SD.Left() && SameOrdinal(B + SB.Pos, SB.Length(), D + SD.Pos, SD.Length())) {
        SB.Next();
        SD.Next();
    }
    int Ups = 0;
    for (TSegments Rest = SB; Rest.Left(); Rest.Next()) Ups += Rest.Length() ? 1 : 0;
    // The first differing destination segment with its backslash, then the rest of the directory.
    int DestFrom = 0, DestLen = 0;
    if (SD.Left()) {
        DestFrom = SD.Pos;
        DestLen = SD.End - SD.Pos;
        if (!SD.Length()) {
            DestFrom = SD.Pos + 1; // an empty segment contributes nothing of its own
            DestLen = DestFrom <= SD.End ? SD.End - DestFrom : 0;
        }
    }
    const int Name = LastPathDelim(D, Ld);
    const int N = 3 * Ups + DestLen + (Ld - Name);
    wchar_t* R = New(N);
    wchar_t* P = R;
    for (int I = 0; I < Ups; ++I, P += 3) std::memcpy(P, L"..\\", 6);
    if (DestLen) std::memcpy(P, D + DestFrom, size_t(DestLen) * 2);
    P += DestLen;
    if (Ld - Name) std::memcpy(P, D + Name, size_t(Ld - Name) * 2);
    Store(Result, R);
}

struct TRoutine {
    const wchar_t* Module;
    const char* Export;
    const void* Replacement;
};
const TRoutine kPathRoutines[] = {
    {rtlname::kCoreIde, rtlname::ExtractModuleName, reinterpret_cast<const void*>(&ExtractModuleName)},
    {rtlname::kRtl, rtlname::ChangeFileExt, reinterpret_cast<const void*>(&ChangeFileExt)},
    {rtlname::kRtl, rtlname::ExtractFilePath, reinterpret_cast<const void*>(&ExtractFilePath)},
    {rtlname::kRtl, rtlname::ExtractFileDir, reinterpret_cast<const void*>(&ExtractFileDir)},
    {rtlname::kRtl, rtlname::ExtractFileName, reinterpret_cast<const void*>(&ExtractFileName)},
    {rtlname::kRtl, rtlname::ExtractFileExt, reinterpret_cast<const void*>(&ExtractFileExt)},
};
constexpr int kPathCount = sizeof kPathRoutines / sizeof kPathRoutines[0];
TRedirectCode PathRedirects[kPathCount] = {};
TRedirectCode RelativeRedirect{};

struct TPathTargets {
    void* Entry[kPathCount];
};

bool FindPathTargets(TFindContext& Ctx, TPathTargets& T)
{
    for (int I = 0; I < kPathCount; ++I)
        T.Entry[I] = Ctx.Need(Ctx.Export(kPathRoutines[I].Module, kPathRoutines[I].Export), L"file-path routine export");
    return Ctx.Complete();
}

struct TRelativeTargets {
    void* Entry;
    TOrdinalCompare Compare;
};

// The comparison as "RTL.AnsiCompareFileName" chose it, or by the same rule when that one did not.
bool FindRelativeTargets(TFindContext& Ctx, TRelativeTargets& T)
{
    T.Entry = Ctx.Need(Ctx.Export(rtlname::kRtl, rtlname::ExtractRelativePath), L"ExtractRelativePath");
    T.Compare = OrdinalCompare ? OrdinalCompare : ResolveOrdinalCompare();
    Ctx.Need(T.Compare != nullptr, L"CompareStringOrdinal or RtlCompareUnicodeString");
    return Ctx.Complete();
}

void FindPath(TFindContext& Ctx)
{
    TPathTargets T{};
    FindPathTargets(Ctx, T);
}

void FindRelative(TFindContext& Ctx)
{
    TRelativeTargets T{};
    FindRelativeTargets(Ctx, T);
}

const TPatchFinder kFinders[] = {{kPathId, &FindPath}, {kRelativeId, &FindRelative}};

void InstallPath()
{
    TProcessModules Ctx;
    TPathTargets T{};
    if (!FindPathTargets(Ctx, T)) return;
    TPatchWrites W;
    for (int I = 0; I < kPathCount; ++I) W.EntryJump(T.Entry[I], kPathRoutines[I].Replacement, &PathRedirects[I]);
    CommitPatch(kPathId, W);
}

void InstallRelative()
{
    if (!RegisterPatch(kRelativeId, L"Faster ExtractRelativePath replacement")) return;
    TProcessModules Ctx;
    TRelativeTargets T{};
    if (!FindRelativeTargets(Ctx, T)) return;
    RelativeCompare = T.Compare;
    TPatchWrites W;
    W.EntryJump(T.Entry, ProcPtr(&FastRelativePath), &RelativeRedirect);
    CommitPatch(kRelativeId, W);
}

} // namespace

namespace FastFilePathStrFunctions {

void Install()
{
    if (!RegisterPatch(kPathId, L"Faster string functions for FilePath operations")) return;
    InstallPath();
    InstallRelative();
}

const TPatchFinder* Finders(size_t& Count) { return FinderList(kFinders, Count); }

void Initialize() { Install(); }

void Finalize()
{
    if (RelativeRedirect.RealProc && GetModuleHandleW(rtlname::kRtl)) CodeRestore(RelativeRedirect);
    for (int I = kPathCount - 1; I >= 0; --I)
        if (PathRedirects[I].RealProc && GetModuleHandleW(kPathRoutines[I].Module)) CodeRestore(PathRedirects[I]);
}

} // namespace FastFilePathStrFunctions
