// Host strings and arrays: views (read what the host hands over, no ownership change) and owning
// builders (one counted reference, released in the destructor or explicitly).
//
// Layouts (payload pointer P; nil is the empty value):
//   UnicodeString  P-12 code page (Word, 1200), P-10 element size (Word, 2), P-8 reference count
//                  (-1 for constants), P-4 length in UTF-16 units; zero-terminated.
//   AnsiString     the same header, element size 1 and the string's code page.
//   WideString     a BSTR (length in bytes at P-4), allocated by the system (SysAllocStringLen).
//   ShortString    a length byte then up to 255 bytes.
//   dynamic array  P-8 reference count, P-4 length (elements).
// Everything the host may later free or reassign is allocated through the run-time library's own
// routines (delphi/RtlImports.h), never with our heap.
//
// Mind: host exceptions unwind C++ frames without running destructors. A builder that lives in a
// frame that calls host code which may raise must be released in a HostTryFinally handler
// (delphi/HostSeh.h), or handed over with Detach()/assigned into the host's variable first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#pragma pack(push, 1)
struct TStrRec {
    uint16_t CodePage;
    uint16_t ElemSize;
    int32_t RefCnt;
    int32_t Length;
};
#pragma pack(pop)
static_assert(sizeof(TStrRec) == 12);

constexpr uint16_t CP_UTF16 = 1200;

inline const TStrRec* StrRec(const void* P) { return static_cast<const TStrRec*>(P) - 1; }

// ---- UnicodeString -----------------------------------------------------------------------------

// Read-only view of a host UnicodeString (payload pointer, may be nil).
class UStrView {
public:
    constexpr UStrView(const wchar_t* P = nullptr) : P_(P) {}
    const wchar_t* Data() const { return P_ ? P_ : L""; }
    const wchar_t* Raw() const { return P_; }
    int Length() const { return P_ ? StrRec(P_)->Length : 0; }
    int RefCount() const { return P_ ? StrRec(P_)->RefCnt : 0; }
    bool Empty() const { return P_ == nullptr; }
    std::wstring_view View() const { return {Data(), size_t(Length())}; }
    std::wstring Str() const { return std::wstring(View()); }
    std::string Utf8() const;

private:
    const wchar_t* P_;
};

// An owning UnicodeString: holds one reference. Copy adds a reference, destruction releases it.
class UnicodeString {
public:
    UnicodeString() = default;
    UnicodeString(std::wstring_view S);
    UnicodeString(const wchar_t* S) : UnicodeString(std::wstring_view(S ? S : L"")) {}
    static UnicodeString FromUtf8(std::string_view S);
    // Takes a further reference to a host string.
    static UnicodeString Ref(const wchar_t* P);
    // Adopts a reference the caller already holds (e.g. a hidden result the host filled in).
    static UnicodeString Adopt(wchar_t* P);
    UnicodeString(const UnicodeString& O);
    UnicodeString(UnicodeString&& O) noexcept : P_(O.P_) { O.P_ = nullptr; }
    UnicodeString& operator=(const UnicodeString& O);
    UnicodeString& operator=(UnicodeString&& O) noexcept;
    ~UnicodeString();

    const wchar_t* Raw() const { return P_; }            // pass as "const S: string"
    wchar_t** Var() { return &P_; }                      // pass as "var S" / hidden result
    UStrView View() const { return UStrView(P_); }
    std::wstring_view Str() const { return View().View(); }
    int Length() const { return View().Length(); }
    void Clear();
    // Releases ownership: the caller now holds the reference (to store into a host variable).
    wchar_t* Detach() { wchar_t* P = P_; P_ = nullptr; return P; }
    UnicodeString& operator+=(const UnicodeString& O);
    friend UnicodeString operator+(const UnicodeString& A, const UnicodeString& B);
    friend bool operator==(const UnicodeString& A, const UnicodeString& B) { return A.Str() == B.Str(); }

private:
    wchar_t* P_ = nullptr;
};
static_assert(sizeof(UnicodeString) == 4, "an owning UnicodeString is exactly the host's pointer");

// Stores S into the host variable *Var (counted, the old value released): results through a
// hidden result parameter, "var S" out-parameters.
void UStrAssign(wchar_t** Var, std::wstring_view S);
void UStrAssign(wchar_t** Var, const wchar_t* HostString);

// ---- AnsiString --------------------------------------------------------------------------------

class AStrView {
public:
    constexpr AStrView(const char* P = nullptr) : P_(P) {}
    const char* Data() const { return P_ ? P_ : ""; }
    const char* Raw() const { return P_; }
    int Length() const { return P_ ? StrRec(P_)->Length : 0; }
    int RefCount() const { return P_ ? StrRec(P_)->RefCnt : 0; }
    uint16_t CodePage() const { return P_ ? StrRec(P_)->CodePage : 0; }
    std::string_view View() const { return {Data(), size_t(Length())}; }

private:
    const char* P_;
};

class AnsiString {
public:
    AnsiString() = default;
    AnsiString(std::string_view S, uint16_t CodePage = 0 /* CP_ACP */);
    static AnsiString Ref(const char* P);
    static AnsiString Adopt(char* P);
    AnsiString(const AnsiString& O);
    AnsiString(AnsiString&& O) noexcept : P_(O.P_) { O.P_ = nullptr; }
    AnsiString& operator=(const AnsiString& O);
    AnsiString& operator=(AnsiString&& O) noexcept;
    ~AnsiString();

    const char* Raw() const { return P_; }
    char** Var() { return &P_; }
    AStrView View() const { return AStrView(P_); }
    std::string_view Str() const { return View().View(); }
    void Clear();
    char* Detach() { char* P = P_; P_ = nullptr; return P; }

private:
    char* P_ = nullptr;
};
static_assert(sizeof(AnsiString) == 4);

// ---- WideString (BSTR) -------------------------------------------------------------------------

class WideString {
public:
    WideString() = default;
    WideString(std::wstring_view S);
    WideString(const WideString& O) : WideString(O.Str()) {}
    WideString& operator=(const WideString& O);
    WideString(WideString&& O) noexcept : P_(O.P_) { O.P_ = nullptr; }
    ~WideString();
    static int LengthOf(const wchar_t* Bstr) { return Bstr ? reinterpret_cast<const int32_t*>(Bstr)[-1] / 2 : 0; }
    const wchar_t* Raw() const { return P_; }
    wchar_t** Var() { return &P_; }
    std::wstring_view Str() const { return {P_ ? P_ : L"", size_t(LengthOf(P_))}; }
    void Clear();
    wchar_t* Detach() { wchar_t* P = P_; P_ = nullptr; return P; }

private:
    wchar_t* P_ = nullptr;
};

// ---- ShortString -------------------------------------------------------------------------------

inline std::string_view ShortStringView(const void* S)
{
    auto* B = static_cast<const unsigned char*>(S);
    return B ? std::string_view(reinterpret_cast<const char*>(B + 1), B[0]) : std::string_view();
}
// Writes S (cut at MaxLen, at most 255) as a ShortString into Buf (MaxLen + 1 bytes).
inline void ShortStringStore(void* Buf, std::string_view S, size_t MaxLen = 255)
{
    if (MaxLen > 255) MaxLen = 255;
    size_t n = S.size() < MaxLen ? S.size() : MaxLen;
    auto* B = static_cast<unsigned char*>(Buf);
    B[0] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) B[1 + i] = static_cast<unsigned char>(S[i]);
}

// ---- Dynamic arrays of plain elements -----------------------------------------------------------

#pragma pack(push, 1)
struct TDynArrayRec {
    int32_t RefCnt;
    int32_t Length;
};
#pragma pack(pop)

inline int32_t DynArrayLength(const void* P) { return P ? (static_cast<const TDynArrayRec*>(P) - 1)->Length : 0; }
inline int32_t DynArrayRefCount(const void* P) { return P ? (static_cast<const TDynArrayRec*>(P) - 1)->RefCnt : 0; }
// A new array of Count zeroed elements of ElemSize bytes (reference count 1) from the host's
// memory manager; nil for Count 0. Only for elements without managed fields (no strings,
// interfaces or Variants inside).
void* DynArrayNew(int32_t Count, size_t ElemSize);
void DynArrayAddRef(void* P);
// Drops one reference of *Var (freeing the block at zero) and sets *Var to nil.
void DynArrayRelease(void** Var);
