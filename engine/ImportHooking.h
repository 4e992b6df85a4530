// Import-table and Windows-API hooks.
//
// ReplaceDllImport changes where one module's calls into a DLL go: the module's import address
// table holds one cell per imported function, and re-pointing the cell changes every call that
// module makes, and no other module's. HookWinApiProc hooks a Windows function for all callers
// through the hot-patch area in front of its entry (or a trampoline when it has none).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// In the module loaded at Base, sets every address-table cell equal to OldProc, in every import
// descriptor whose DLL name equals ModuleName (ASCII case-insensitive, compared as UTF-8), to
// NewProc. True when at least one cell changed. Not a PE image, no import directory, DLL or function
// not imported, protection change refused: false, nothing raised.
bool ReplaceDllImport(const void* Base, std::wstring_view ModuleName, const void* OldProc, const void* NewProc);

// The cells ReplaceDllImport would change, found only (nothing written): for a patch that queues
// them on its transaction (TPatchWrites::Pointer with TWriteKind::ImportCell). Empty when none.
std::vector<void**> FindDllImportCells(const void* Base, std::wstring_view ModuleName, const void* OldProc);

#pragma pack(push, 1)
struct TWinApiHookInfo {
    enum : uint8_t {
        ModeNone = 0,
        ModeHotPatch = 1,      // jump written into the hot-patch area, EB F9 at the entry; 7 bytes saved
        ModeChained = 2,       // an existing hot-patch jump re-pointed; 5 bytes saved
        ModeTrampoline = 3,    // entry redirect with a trampoline (OrgCall)
    };
    void* WinApiProc; // the hooked entry (after GetActualAddr); nullptr when nothing was hooked
    uint8_t Mode;
    union {
        uint8_t Saved[7]; // bytes from WinApiProc - 5 (7 in mode 1, 5 in mode 2)
        struct {
            uint8_t Reserved[3];
            void* OrgCall; // the trampoline in mode 3
        };
    };
};
#pragma pack(pop)
static_assert(sizeof(TWinApiHookInfo) == 12);
static_assert(offsetof(TWinApiHookInfo, Mode) == 4);
static_assert(offsetof(TWinApiHookInfo, Saved) == 5);
static_assert(offsetof(TWinApiHookInfo, OrgCall) == 8);

// Hooks Proc for all callers and returns the address through which NewProc reaches the unhooked
// behaviour (nullptr when Proc or NewProc is nullptr):
//  - entry 8B FF (mov edi, edi): E9 to NewProc in the five bytes before it, EB F9 at the entry;
//    returns Proc + 2;
//  - entry EB F9 with E9 before it (already hot-patched): that jump re-pointed to NewProc; returns
//    its former target, so the hooks chain;
//  - otherwise an entry redirect with a trampoline; returns the trampoline.
// Throws EHookError when a write fails (first form) or the decoder refuses the entry (last form).
void* HookWinApiProc(const void* Proc, const void* NewProc, TWinApiHookInfo& Info);
// Puts the saved bytes back (or restores from the trampoline). False when nothing was hooked or
// the write failed.
bool UnhookWinApiProc(const TWinApiHookInfo& Info);

class TJclPeMapImgHooks {
public:
    // ReplaceDllImport with OldProc compared as given. On Windows outside the NT family a cell also
    // matches when it and OldProc are shared-memory stubs (68 addr E9 ...) for the same address.
    static bool ReplaceImport(const void* Base, std::wstring_view ModuleName, const void* OldProc, const void* NewProc);
};
