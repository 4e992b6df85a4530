// coreide140.bpl: the goto-declaration command's procedure variable Codcmplt.GotoCurrentSymbolDeclaration
// and the routine it holds before patching. That routine looks for the symbol's unit by a relative
// file name, so it finds it only when the current directory happens to be the project's.
#include "delphi/HostCall.h"
#include "delphi/RtlImports.h"
#include "standin/kit/HostRaise.h"
#include "standin/kit/StandIn.h"

#include <windows.h>

#include <cwchar>
#include <string>

STANDIN_COUNTER(GotoCalls)

namespace {
std::wstring SymbolUnit = L"SymbolUnit.pas";
std::wstring LastDirectory;
volatile LONG GotoRaises = 0;
} // namespace

extern "C" {

HOST_REGISTER bool CodcmpltGotoHost()
{
    StandInCount(GotoCalls);
    wchar_t Dir[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, Dir);
    LastDirectory = Dir;
    if (GotoRaises) StandInRaise(RtlClass::Exception(), L"Symbol look-up failed");
    const DWORD A = GetFileAttributesW(SymbolUnit.c_str());
    return A != INVALID_FILE_ATTRIBUTES && !(A & FILE_ATTRIBUTE_DIRECTORY);
}

// Codcmplt.GotoCurrentSymbolDeclaration: function: Boolean.
void* CodcmpltGotoCurrentSymbolDeclaration = reinterpret_cast<void*>(&CodcmpltGotoHost);

__declspec(dllexport) void StandInSetGotoUnit(const wchar_t* RelativeName) { SymbolUnit = RelativeName; }
__declspec(dllexport) void StandInSetGotoRaises(int On) { GotoRaises = On; }
// The current directory the host routine ran in, last time.
__declspec(dllexport) int StandInGotoDirectory(wchar_t* Buffer, int Size)
{
    if (Size <= 0) return 0;
    wcsncpy(Buffer, LastDirectory.c_str(), size_t(Size) - 1);
    Buffer[Size - 1] = 0;
    return int(LastDirectory.size());
}
// The routine the variable held at load.
__declspec(dllexport) void* StandInGotoHostRoutine() { return reinterpret_cast<void*>(&CodcmpltGotoHost); }

} // extern "C"
