// Entry redirects with a restore record, call-site rewriting, and the write primitive.
#include "engine/Hooking.h"
#include "engine/RelativeCode.h"

#include <cstring>
#include <string>

namespace {

bool WriteRelative(void* P, uint8_t OpCode, const void* Target)
{
    TXRedirCode code{OpCode, RelativeDisplacement(P, Target)};
    size_t written = 0;
    // A short write counts as failure too, although the bytes already stored stay in place.
    return WriteProtectedMemory(P, &code, sizeof code, &written) && written == sizeof code;
}

// Windows 95/98/ME report the high bit in GetVersion; everything we run on is NT.
bool IsNtPlatform()
{
    static const bool nt = (GetVersion() & 0x80000000u) == 0;
    return nt;
}

} // namespace

bool WriteProtectedMemory(void* Address, const void* Buffer, size_t Size, size_t* BytesWritten)
{
    SIZE_T written = 0;
    const bool ok = WriteProcessMemory(GetCurrentProcess(), Address, Buffer, Size, &written) != 0;
    // Filled on failure as well, so a caller can tell a partial write from a complete one.
    if (BytesWritten)
        *BytesWritten = written;
    return ok;
}

void* GetActualAddr(const void* Proc)
{
    if (!Proc)
        return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(Proc);
    // 68 addr E9 ...: push addr; jmp — the shared-memory stub in front of system routines there.
    if (!IsNtPlatform() && p[0] == 0x68 && p[5] == 0xE9) {
        // The pushed operand is the routine's real address; p moves there, so the thunk test below
        // looks at the routine and not at the stub.
        std::memcpy(&p, p + 1, sizeof p);
    }
    // FF 25 cell: jmp [cell], an import thunk; one level only.
    if (p[0] == 0xFF && p[1] == 0x25) {
        void* const* cell;
        std::memcpy(&cell, p + 2, sizeof cell);
        // This is what the cell holds now: once an import hook has re-pointed the cell, the result
        // is the hook's routine.
        return *cell;
    }
    return const_cast<uint8_t*>(p);
}

void* GetCallTargetAddress(const void* P)
{
    if (!P)
        return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(P);
    if (p[0] != 0xE8 && p[0] != 0xE9)
        return nullptr;
    // The displacement counts from the end of the five-byte instruction: E8 FB 0F 00 00 at 0x1000
    // gives 0x1005 + 0xFFB = 0x2000.
    return const_cast<uint8_t*>(p + 5 + ReadInt32(p + 1));
}

// Count nests redirects on one record: only the call that finds it at 0 saves the entry and writes
// the jump. Later calls just raise it, and their NewProc is not used.
bool CodeRedirect(const void* Proc, const void* NewProc, TRedirectCode& Data)
{
    if (!Proc) {
        Data.RealProc = nullptr;
        return false;
    }
    if (Data.Count == 0) {
        uint8_t* p = static_cast<uint8_t*>(GetActualAddr(Proc));
        DWORD previous = 0;
        // Stored directly under our own protection change, then the previous protection back.
        // Refused: nothing is written and the record stays as it was, so nothing counts it.
        if (!VirtualProtectEx(GetCurrentProcess(), p, 6, PAGE_EXECUTE_READWRITE, &previous)) return false;
        Data.RealProc = p;
        // The entry has to be saved before the jump overwrites it, since CodeRestore has no other
        // source for the former bytes.
        std::memcpy(&Data.Code2, p, sizeof Data.Code2);
        const TXRedirCode jump{0xE9, RelativeDisplacement(p, NewProc)};
        std::memcpy(p, &jump, sizeof jump);
        VirtualProtectEx(GetCurrentProcess(), p, 6, previous, &previous);
        FlushInstructionCache(GetCurrentProcess(), p, 6);
    }
    ++Data.Count;
    return true;
}

// Starts from an empty record, so the jump is attempted each time; a failure shows only as Count 0
// in the result.
TRedirectCode CodeRedirect(const void* Proc, const void* NewProc)
{
    TRedirectCode data{};
    CodeRedirect(Proc, NewProc, data);
    return data;
}

// Writes the saved bytes back only when Count is 1; at 2 the jump stays and the result is true.
// RealProc is kept, which is what lets RehookFunction redirect the same entry again.
bool CodeRestore(TRedirectCode& Data)
{
    bool ok = true;
    if (Data.RealProc && Data.Count == 1) {
        ok = WriteProtectedMemory(Data.RealProc, &Data.Code, sizeof Data.Code);
        FlushInstructionCache(GetCurrentProcess(), Data.RealProc, sizeof Data.Code);
    }
    --Data.Count;
    return ok;
}

bool UnhookFunction(TRedirectCode& Data)
{
    return CodeRestore(Data);
}

// Needs a record that was hooked before: with RealProc null, CodeRedirect returns false.
bool RehookFunction(const void* NewProc, TRedirectCode& Data)
{
    return CodeRedirect(Data.RealProc, NewProc, Data);
}

bool HookFunction(HMODULE ModuleHandle, const wchar_t* ProcName, const void* NewProc, TRedirectCode& Data)
{
    void* proc = nullptr;
    // A nil handle would make GetProcAddress search the executable itself.
    if (ModuleHandle && ProcName) {
        const int len = WideCharToMultiByte(CP_ACP, 0, ProcName, -1, nullptr, 0, nullptr, nullptr);
        if (len > 0) {
            // Passing -1 makes len include the terminator: a four-letter name gives 5.
            std::string name(static_cast<size_t>(len), '\0');
            WideCharToMultiByte(CP_ACP, 0, ProcName, -1, name.data(), len, nullptr, nullptr);
            proc = reinterpret_cast<void*>(GetProcAddress(ModuleHandle, name.c_str()));
        }
    }
    // A module or export that was not found arrives here as null, which clears RealProc and
    // returns false.
    return CodeRedirect(proc, NewProc, Data);
}

bool HookFunction(const wchar_t* ModuleName, const wchar_t* ProcName, const void* NewProc, TRedirectCode& Data)
{
    return HookFunction(ModuleName ? GetModuleHandleW(ModuleName) : nullptr, ProcName, NewProc, Data);
}

void* ReplaceRelCallOffset(void* P, const void* NewProc)
{
    void* old = GetCallTargetAddress(P);
    if (!old)
        return nullptr;
    // Already pointing there: success without a write, and the caller gets NewProc itself as the
    // old target.
    if (old == NewProc)
        return old;
    const int32_t rel = RelativeDisplacement(P, NewProc);
    size_t written = 0;
    // Writing from P + 1 leaves the opcode alone, so a call stays a call and a jump stays a jump.
    if (!WriteProtectedMemory(static_cast<uint8_t*>(P) + 1, &rel, sizeof rel, &written) || written != sizeof rel)
        return nullptr;
    return old;
}

bool ReplaceOpCodeByRelCall(void* P, const void* NewProc)
{
    return P && WriteRelative(P, 0xE8, NewProc);
}

bool ReplaceOpCodeByRelJump(void* P, const void* NewProc)
{
    return P && WriteRelative(P, 0xE9, NewProc);
}

bool ReplaceInstructionByRelCall(void* P, const void* NewProc)
{
    if (!P)
        return false;
    // n covers whole instructions: lengths 1, 2 and 3 give 6, so one nop follows the call and
    // execution returns to an instruction boundary.
    const int n = GetStartCodeSize(P, 5, nullptr);
    uint8_t code[16];
    const TXRedirCode call{0xE8, RelativeDisplacement(P, NewProc)};
    std::memcpy(code, &call, sizeof call);
    std::memset(code + 5, 0x90, static_cast<size_t>(n - 5)); // nop filler over the rest
    if (!WriteProtectedMemory(P, code, static_cast<size_t>(n)))
        RaiseLastOSError();
    return true;
}

bool InjectCode(const void* Addr, const void* Code, uint32_t Size)
{
    // For an import thunk the bytes land in the routine behind it, not in the thunk.
    void* p = GetActualAddr(Addr);
    if (!p || !Code)
        return false;
    size_t written = 0;
    return WriteProtectedMemory(p, Code, Size, &written) && written == Size;
}
