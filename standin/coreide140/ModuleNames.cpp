// coreide140.bpl: Codemgr.ExtractModuleName (the file name without directory and last extension)
// and the helpers of the compiler's file-name callback (FileNameCallback.S), as the host has them.
#include "standin/kit/StandIn.h"

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"

#include <windows.h>

namespace {
int Len(const wchar_t* S) { return S ? StrRec(S)->Length : 0; }
} // namespace

extern "C" {

// ChangeFileExt(ExtractFileName(FileName), '') in one pass.
HOST_REGISTER void Codemgr_ExtractModuleName(const wchar_t* S, wchar_t** Result)
{
    int L = Len(S), Start = L;
    while (Start > 0 && S[Start - 1] != L'\\' && S[Start - 1] != L':') --Start;
    int Stop = L;
    for (int I = L; I > Start; --I)
        if (S[I - 1] == L'.') {
            Stop = I - 1;
            break;
        }
    Rtl_UStrFromPWCharLen(Result, S ? S + Start : nullptr, Stop - Start);
}

// UpperCase(S) of the run-time library (ASCII letters only), into *Result.
HOST_REGISTER void CbUpperCase(const wchar_t* S, wchar_t** Result)
{
    wchar_t* R = nullptr;
    Rtl_UStrFromPWCharLen(&R, S, Len(S));
    for (int I = 0; I < Len(R); ++I)
        if (R[I] >= L'a' && R[I] <= L'z') R[I] = wchar_t(R[I] - 32);
    Rtl_UStrClr(Result);
    *Result = R;
}

// CompareStr: ordinal, 0 when equal.
HOST_REGISTER int CbCompareStr(const wchar_t* A, const wchar_t* B)
{
    int La = Len(A), Lb = Len(B);
    for (int I = 0; I < La && I < Lb; ++I)
        if (A[I] != B[I]) return int(A[I]) - int(B[I]);
    return La - Lb;
}

// The callback's try/finally handler: passes every exception on (the comparison does not raise).
EXCEPTION_DISPOSITION __cdecl CbHandleFinally(EXCEPTION_RECORD*, void*, CONTEXT*, void*)
{
    return ExceptionContinueSearch;
}

HOST_REGISTER bool Codemgr_CompilerSameFileName(const wchar_t* S1, const wchar_t* S2);

// Runs the callback as the compiler does.
__declspec(dllexport) bool StandInCompilerSameFileName(const wchar_t* S1, const wchar_t* S2)
{
    return Codemgr_CompilerSameFileName(S1, S2);
}

} // extern "C"
