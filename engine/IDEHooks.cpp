// Host module access: the IDE's modules by full path, the compiler module's cached handle,
// strict export look-up, interface method code behind adjustor stubs.
#include "engine/IDEHooks.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

HMODULE DccHandle = nullptr; // main thread only (unit and wizard initialization)

// The directory of the main executable, with a trailing backslash; empty on failure.
std::wstring IdeDirectory()
{
    std::wstring Path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD N = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
        if (N == 0) return {};
        if (N < Path.size()) {
            Path.resize(N);
            break;
        }
        Path.resize(Path.size() * 2);
    }
    const size_t Slash = Path.find_last_of(L"\\/");
    return Slash == std::wstring::npos ? std::wstring() : Path.substr(0, Slash + 1);
}

int32_t ReadInt32(const uint8_t* P)
{
    int32_t V;
    std::memcpy(&V, P, 4);
    return V;
}

} // namespace

HMODULE LoadIdeModule(const wchar_t* FileName)
{
    if (FileName == nullptr || *FileName == 0) return nullptr;
    HMODULE Module = nullptr;
    // Already loaded: one more reference, as a load would take.
    if (GetModuleHandleExW(0, FileName, &Module) && Module) return Module;
    const std::wstring Dir = IdeDirectory();
    if (Dir.empty()) return nullptr;
    const std::wstring Path = Dir + FileName;
    // The module's own directory comes first for its dependencies too.
    return LoadLibraryExW(Path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

HMODULE GetDccHandle()
{
    if (DccHandle == nullptr) DccHandle = LoadIdeModule(L"dcc140.dll");
    return DccHandle;
}

void* DbgStrictGetProcAddress(HMODULE Module, const char* Name)
{
    if (Module == nullptr || Name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(Module, Name));
}

void* GetInterfaceMethodCode(const void* Intf, int SlotOffset)
{
    if (Intf == nullptr) return nullptr;
    const uint8_t* Table = *static_cast<const uint8_t* const*>(Intf);
    if (Table == nullptr) return nullptr;
    const uint8_t* S;
    std::memcpy(&S, Table + SlotOffset, sizeof S);
    if (S == nullptr) return nullptr;

    // The adjustor's length: the relative jump to the implementation follows it.
    size_t Adjust;
    if (S[0] == 0x83 && S[1] == 0x44 && S[2] == 0x24 && S[3] == 0x04) Adjust = 5;      // add dword [esp+4], ib
    else if (S[0] == 0x81 && S[1] == 0x44 && S[2] == 0x24 && S[3] == 0x04) Adjust = 8; // add dword [esp+4], id
    else if (S[0] == 0x83 && S[1] == 0xC0) Adjust = 3;                                 // add eax, ib
    else if (S[0] == 0x05) Adjust = 5;                                                 // add eax, id
    else return nullptr;
    if (S[Adjust] != 0xE9) return nullptr; // not the compiler's stub: no target to report
    return const_cast<uint8_t*>(S + Adjust + 5 + ReadInt32(S + Adjust + 1));
}
