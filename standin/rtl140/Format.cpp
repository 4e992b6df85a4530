// SysUtils.Format and QuotedStr of the stand-in run-time library. Format knows the directives the
// IDE's dialog templates use: %s (a string, PWideChar or integer argument), %d and %%; an argument
// missing for a directive raises EConvertError, as the host's does.
#include "Rtl.h"

#include "delphi/RtlImports.h"

#include <string>

using namespace rtl;

namespace {

bool AppendArg(std::wstring& Out, const TVarRec& A)
{
    switch (A.VType) {
    case vtInteger: Out += std::to_wstring(A.VInteger); return true;
    case vtPWideChar: if (A.VPWideChar) Out += A.VPWideChar; return true;
    case vtUnicodeString: Out.append(A.VUnicodeString ? A.VUnicodeString : L"", size_t(UStrLen(A.VUnicodeString))); return true;
    default: return false;
    }
}

[[noreturn]] void FormatError() { Raise(EConvertErrorClass(), L"Format string invalid or incompatible with argument"); }

} // namespace

extern "C" {
// Format(const Format: string; const Args: array of const): string: EAX the format, EDX the
// arguments, ECX their high index, the result on the stack.
__attribute__((regparm(3), stdcall)) void SysFormat(const wchar_t* Fmt, const TVarRec* Args, int High, wchar_t** Result)
{
    std::wstring Out;
    const int Len = UStrLen(Fmt);
    int Next = 0;
    for (int I = 0; I < Len; ++I) {
        if (Fmt[I] != L'%') {
            Out += Fmt[I];
            continue;
        }
        if (++I >= Len) FormatError();
        if (Fmt[I] == L'%') {
            Out += L'%';
            continue;
        }
        if ((Fmt[I] != L's' && Fmt[I] != L'd') || Next > High || !AppendArg(Out, Args[Next])) FormatError();
        ++Next;
    }
    UStrFromChars(Result, Out.data(), int(Out.size()));
}

// QuotedStr(S): S in single quotes, each quote inside doubled.
HOST_REGISTER void SysQuotedStr(const wchar_t* S, wchar_t** Result)
{
    std::wstring Out = L"'";
    for (int I = 0; I < UStrLen(S); ++I) {
        if (S[I] == L'\'') Out += L'\'';
        Out += S[I];
    }
    Out += L'\'';
    UStrFromChars(Result, Out.data(), int(Out.size()));
}
}
