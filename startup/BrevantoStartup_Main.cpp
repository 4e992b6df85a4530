#include "startup/BrevantoStartup_Main.h"

#include "engine/Hooking.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace BrevantoStartup_Main {

const int16_t kInitEditorKernelPattern[20] = {
    0xEB, 0xF0,                         // jmp short back
    0x8B, 0x45, 0xFC,                   // mov eax, [ebp-4]
    0xE8, SigAny, SigAny, SigAny, SigAny, // call <the check>
    0x84, 0xC0,                         // test al, al
    0x74, 0x2C,                         // jz +2C
    0x6A, 0x00,                         // push 0
    0x8B, 0x45, 0xFC,                   // mov eax, [ebp-4]
    0xE8,                               // call ...
};

namespace {

std::wstring OwnModuleFileName()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&OwnModuleFileName), &self))
        return {};
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) return {};
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

bool WindowsSixOrLater()
{
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) return false;
#pragma GCC diagnostic pop
    return info.dwMajorVersion >= 6;
}

void ApplyEditorKernelFix()
{
    HMODULE coreide = GetModuleHandleW(L"coreide140.bpl");
    if (!coreide) return;
    void* initEditorKernel = reinterpret_cast<void*>(GetProcAddress(coreide, "@Edprocs@InitEditorKernel$qqrv"));
    if (!initEditorKernel) return;
    PatchInitEditorKernel(initEditorKernel);
}

} // namespace

void* PatchInitEditorKernel(const void* initEditorKernel)
{
    if (!initEditorKernel) return nullptr;
    auto* match = static_cast<uint8_t*>(
        FindMethodPtr(initEditorKernel, kInitEditorKernelPattern, kInitEditorKernelSearchBytes));
    if (!match) return nullptr;
    uint8_t* call = match + 5;
    // nop; nop; nop; xor eax, eax: the routine goes on as if the call had returned false.
    static const uint8_t kReturnFalse[5] = {0x90, 0x90, 0x90, 0x33, 0xC0};
    TPatchWrites writes;
    writes.Bytes(call, kReturnFalse, sizeof kReturnFalse);
    return writes.Commit() ? call : nullptr;
}

namespace {

void InitializeSteps()
{
    std::wstring self = OwnModuleFileName();
    if (self.empty()) return;
    // One more reference that is never released: the package stays mapped until the process ends.
    LoadLibraryW(self.c_str());

    if (WindowsSixOrLater()) ApplyEditorKernelFix();

    size_t slash = self.find_last_of(L"\\/");
    std::wstring plugin = (slash == std::wstring::npos ? std::wstring() : self.substr(0, slash + 1)) + L"Brevanto.dll";
    // A missing or unloadable plug-in is left for the IDE to load as an expert, if at all.
    if (GetFileAttributesW(plugin.c_str()) != INVALID_FILE_ATTRIBUTES) LoadLibraryW(plugin.c_str());
}

} // namespace

void Initialize()
{
    // Called from the IDE's package loading: every step fails silently, and no C++ exception
    // (an exhausted heap while building a path) may reach the IDE.
    try {
        InitializeSteps();
    } catch (...) {
    }
}

void Finalize() {}

} // namespace BrevantoStartup_Main
