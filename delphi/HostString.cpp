// Host strings and dynamic arrays through the run-time library's own routines.
#include "delphi/HostString.h"

#include "delphi/RtlImports.h"
#include "delphi/Utf8.h"

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <new>

// ---- UnicodeString -----------------------------------------------------------------------------

std::string UStrView::Utf8() const
{
    int Len = Length();
    if (!Len) return {};
    return Utf8FromWide(std::wstring_view(Data(), Len));
}

UnicodeString::UnicodeString(std::wstring_view S)
{
    if (!S.empty()) Rtl_UStrFromPWCharLen(&P_, S.data(), int(S.size()));
}

UnicodeString UnicodeString::FromUtf8(std::string_view S)
{
    UnicodeString R;
    if (S.empty()) return R;
    // The first call only measures. The count is in UTF-16 units without a terminator, as the
    // input length is explicit: a two-byte "é" gives 1, a four-byte sequence gives 2 (a surrogate
    // pair).
    int n = MultiByteToWideChar(CP_UTF8, 0, S.data(), int(S.size()), nullptr, 0);
    // A failed conversion yields the empty string, not an error.
    if (n <= 0) return R;
    Rtl_UStrSetLength(&R.P_, n);
    MultiByteToWideChar(CP_UTF8, 0, S.data(), int(S.size()), R.P_, n);
    return R;
}

UnicodeString UnicodeString::Ref(const wchar_t* P)
{
    UnicodeString R;
    Rtl_UStrAsg(&R.P_, P);
    return R;
}

UnicodeString UnicodeString::Adopt(wchar_t* P)
{
    UnicodeString R;
    // Stored without counting: the caller's reference becomes R's, so the caller must not release
    // it as well.
    R.P_ = P;
    return R;
}

UnicodeString::UnicodeString(const UnicodeString& O)
{
    Rtl_UStrAsg(&P_, O.P_);
}

UnicodeString& UnicodeString::operator=(const UnicodeString& O)
{
    Rtl_UStrAsg(&P_, O.P_);
    return *this;
}

UnicodeString& UnicodeString::operator=(UnicodeString&& O) noexcept
{
    // Without this test a self-move would clear the string and then copy back nil.
    if (this != &O) {
        Clear();
        P_ = O.P_;
        O.P_ = nullptr;
    }
    return *this;
}

UnicodeString::~UnicodeString()
{
    Clear();
}

void UnicodeString::Clear()
{
    if (P_) Rtl_UStrClr(&P_);
}

UnicodeString& UnicodeString::operator+=(const UnicodeString& O)
{
    Rtl_UStrCat(&P_, O.P_);
    return *this;
}

UnicodeString operator+(const UnicodeString& A, const UnicodeString& B)
{
    UnicodeString R;
    Rtl_UStrCat3(R.Var(), A.Raw(), B.Raw());
    return R;
}

void UStrAssign(wchar_t** Var, std::wstring_view S)
{
    // Called for an empty S too, unlike the constructor, because *Var may hold an old value that
    // has to be replaced.
    Rtl_UStrFromPWCharLen(Var, S.data(), int(S.size()));
}

void UStrAssign(wchar_t** Var, const wchar_t* HostString)
{
    Rtl_UStrAsg(Var, HostString);
}

// ---- AnsiString --------------------------------------------------------------------------------

AnsiString::AnsiString(std::string_view S, uint16_t CodePage)
{
    // An empty string stays nil and so has no header: the requested code page is not kept, and the
    // view reports 0.
    if (S.empty()) return;
    // Resolves 0 to the system's actual ANSI code page number before the string is allocated with
    // it.
    if (CodePage == 0) CodePage = uint16_t(GetACP());
    P_ = Rtl_NewAnsiString(int(S.size()), CodePage);
    // The bytes are copied unconverted, so S must already be encoded in CodePage.
    std::memcpy(P_, S.data(), S.size());
}

AnsiString AnsiString::Ref(const char* P)
{
    AnsiString R;
    Rtl_LStrAsg(&R.P_, P);
    return R;
}

AnsiString AnsiString::Adopt(char* P)
{
    AnsiString R;
    R.P_ = P;
    return R;
}

AnsiString::AnsiString(const AnsiString& O)
{
    Rtl_LStrAsg(&P_, O.P_);
}

AnsiString& AnsiString::operator=(const AnsiString& O)
{
    Rtl_LStrAsg(&P_, O.P_);
    return *this;
}

AnsiString& AnsiString::operator=(AnsiString&& O) noexcept
{
    if (this != &O) {
        Clear();
        P_ = O.P_;
        O.P_ = nullptr;
    }
    return *this;
}

AnsiString::~AnsiString()
{
    Clear();
}

void AnsiString::Clear()
{
    if (P_) Rtl_LStrClr(&P_);
}

// ---- WideString --------------------------------------------------------------------------------

WideString::WideString(std::wstring_view S)
{
    if (S.empty()) return;
    P_ = SysAllocStringLen(S.data(), UINT(S.size()));
    // S is not empty here, so null can only mean that the allocation failed.
    if (!P_) throw std::bad_alloc();
}

WideString& WideString::operator=(const WideString& O)
{
    if (this != &O) {
        // A BSTR has no reference count, so assignment duplicates the text. The copy is made
        // before Clear(), so if it throws, the old value is still intact.
        WideString Copy(O.Str());
        Clear();
        // Detach() keeps Copy's destructor from freeing the string now held here.
        P_ = Copy.Detach();
    }
    return *this;
}

WideString::~WideString()
{
    Clear();
}

void WideString::Clear()
{
    if (P_) SysFreeString(P_);
    // SysFreeString leaves the pointer as it was; without the reset, the destructor would free it
    // again after an explicit Clear().
    P_ = nullptr;
}

// ---- Dynamic arrays ----------------------------------------------------------------------------

void* DynArrayNew(int32_t Count, size_t ElemSize)
{
    if (Count <= 0) return nullptr;
    // Computed in 64 bits because a 32-bit product can wrap: 0x20000000 elements of 8 bytes would
    // come out as 0. Three 4-byte elements need 12 + 8 = 20 bytes.
    uint64_t Bytes = uint64_t(Count) * ElemSize + sizeof(TDynArrayRec);
    // The allocator takes the size as a signed int, so anything larger cannot be passed on.
    if (Bytes > 0x7FFFFFFF) throw std::bad_alloc();
    auto* Rec = static_cast<TDynArrayRec*>(Rtl_GetMem(int(Bytes)));
    if (!Rec) throw std::bad_alloc();
    std::memset(Rec, 0, size_t(Bytes));
    Rec->RefCnt = 1;
    Rec->Length = Count;
    // The host's pointer addresses the first element, just past the 8-byte header.
    return Rec + 1;
}

void DynArrayAddRef(void* P)
{
    // The count sits 8 bytes before the payload and is changed atomically, since threads may share
    // the array.
    if (P) InterlockedIncrement(reinterpret_cast<volatile LONG*>(&(static_cast<TDynArrayRec*>(P) - 1)->RefCnt));
}

void DynArrayRelease(void** Var)
{
    void* P = *Var;
    *Var = nullptr;
    if (!P) return;
    auto* Rec = static_cast<TDynArrayRec*>(P) - 1;
    // A count of zero or below is left alone and its block never freed. Otherwise 2 drops to 1 and
    // the block stays, while 1 drops to 0 and it is freed from its header address.
    if (Rec->RefCnt > 0 && InterlockedDecrement(reinterpret_cast<volatile LONG*>(&Rec->RefCnt)) == 0)
        Rtl_FreeMem(Rec);
}
