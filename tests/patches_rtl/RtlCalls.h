// Calling the stand-in run-time library's string routines by their exports, as host code does,
// so the same call runs the host routine before a patch and the replacement after it.
#pragma once

#include "tests/support/BdsRunner.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include "delphi/HostCall.h"
#include "delphi/HostString.h"
#include "delphi/RtlStringExports.h"
#include "engine/Hooking.h"
#include "engine/PatchFind.h"

#include <cstring>
#include <string>

namespace rtlcalls {

inline void* Export(const char* Name, const wchar_t* Module = rtlname::kRtl)
{
    testsupport::LoadStandIn(Module);
    return GetActualAddr(testsupport::ModuleExport(Module, Name));
}

// function F(const S: string): string
inline std::wstring Str1(const char* Name, std::wstring_view S, const wchar_t* Module = rtlname::kRtl)
{
    UnicodeString A(S), R;
    HostCall<void(const wchar_t*, wchar_t**)>(Export(Name, Module), A.Raw(), R.Var());
    return std::wstring(R.Str());
}

// function F(const S1, S2: string): string
inline std::wstring Str2(const char* Name, std::wstring_view S1, std::wstring_view S2)
{
    UnicodeString A(S1), B(S2), R;
    HostCall<void(const wchar_t*, const wchar_t*, wchar_t**)>(Export(Name), A.Raw(), B.Raw(), R.Var());
    return std::wstring(R.Str());
}

// function F(const S1, S2: string): Integer (or Boolean, in AL)
inline int Int2(const char* Name, std::wstring_view S1, std::wstring_view S2)
{
    UnicodeString A(S1), B(S2);
    return HostCall<int(const wchar_t*, const wchar_t*)>(Export(Name), A.Raw(), B.Raw());
}
inline bool Bool2(const char* Name, std::wstring_view S1, std::wstring_view S2)
{
    UnicodeString A(S1), B(S2);
    return HostCall<bool(const wchar_t*, const wchar_t*)>(Export(Name), A.Raw(), B.Raw());
}

// The export's name in the module's export directory (breaking a byte of it hides the export).
inline uint8_t* ExportName(const wchar_t* Module, const char* Name)
{
    auto* Base = reinterpret_cast<uint8_t*>(testsupport::LoadStandIn(Module));
    if (!Base) return nullptr;
    auto* Nt = reinterpret_cast<IMAGE_NT_HEADERS*>(Base + reinterpret_cast<IMAGE_DOS_HEADER*>(Base)->e_lfanew);
    const auto& Dir = Nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* Exp = reinterpret_cast<IMAGE_EXPORT_DIRECTORY*>(Base + Dir.VirtualAddress);
    auto* Names = reinterpret_cast<uint32_t*>(Base + Exp->AddressOfNames);
    for (uint32_t I = 0; I < Exp->NumberOfNames; ++I)
        if (std::strcmp(reinterpret_cast<char*>(Base + Names[I]), Name) == 0) return Base + Names[I];
    return nullptr;
}

// The routine's entry is a jump to somewhere outside its module (a redirect is in place).
inline bool Redirected(const char* Name, const wchar_t* Module = rtlname::kRtl)
{
    auto* P = static_cast<const uint8_t*>(Export(Name, Module));
    return P && P[0] == 0xE9;
}

// What the find phases of a unit (its Finders) note missing in the running process, each
// patch's names joined by ";" in the unit's order.
inline std::wstring MissingAnchors(const TPatchFinder* (*Finders)(size_t&))
{
    size_t N = 0;
    const TPatchFinder* F = Finders(N);
    std::wstring All;
    for (size_t I = 0; I < N; ++I) {
        TProcessModules Ctx;
        F[I].Find(Ctx);
        for (const auto& M : Ctx.Missing()) All += M + L";";
    }
    return All;
}

// What a find phase notes missing when Module is not loaded (every other module as it is), the
// names joined by ";"; Find(Ctx) is the phase, its own result not counted.
template <typename F>
std::wstring MissingWithout(const wchar_t* Module, F&& Find)
{
    struct TWithout : TProcessModules {
        const wchar_t* Gone;
        HMODULE Module(const wchar_t* FileName) override
        {
            return _wcsicmp(FileName, Gone) == 0 ? nullptr : TProcessModules::Module(FileName);
        }
    } Ctx;
    Ctx.Gone = Module;
    Find(Ctx);
    std::wstring All;
    for (const auto& M : Ctx.Missing()) All += M + L";";
    return All;
}

} // namespace rtlcalls
