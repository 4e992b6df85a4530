// The IDE's background parser and the goto-declaration command as the plug-in and the stand-in
// both see them: export names, the parser object's fields, the project interface's file-name slot.
//
// Choices fixed here (the host leaves them open):
//   - TParseThread is a TThread: thread handle at 4, thread identifier at 8, the lock's event at 64;
//     the parsing flag and the parse's start time (a Double) sit below 0x80, at 0x48 and 0x50.
//   - The lock is that event: auto-reset, signalled while nobody holds it. Lock and CancelAndLock
//     take it by a wait on it (so a plain wait on the event takes the lock too), Unlock signals it.
//     Lock and CancelAndLock are re-entrant only for a thread that took the lock through them; a
//     lock taken by a plain wait is not. Callers rely on neither.
//   - The parser's methods take Self in EAX and nothing else (Parse, ParseNow, Lock, CancelAndLock,
//     Unlock).
//   - TCodeIDocModule.NotifyDestroyed(Self, Intf1, Intf2): EAX, EDX, ECX.
//   - The goto-declaration variable holds a function without arguments returning Boolean (AL).
//   - ToolsAPI.GetActiveProject: the interface result through the hidden var parameter (EAX); the
//     project interface's slot 6 is GetFileName(Self, var Result: string) (EAX, EDX).
//   - TKibitzingMonitor.FUserCanCancelKibitzing: a 32-bit class variable (1 = true, 2 = false).
#pragma once

#include <cstddef>
#include <cstdint>

namespace parserhost {

constexpr const wchar_t* kCoreIde = L"coreide140.bpl";
constexpr const wchar_t* kDesignIde = L"designide140.bpl";

constexpr const char* kParseThreadVar = "@Parserthread@ParseThread";
constexpr const char* kParse = "@Parserthread@TParseThread@Parse$qqrv";
constexpr const char* kParseNow = "@Parserthread@TParseThread@ParseNow$qqrv";
constexpr const char* kLock = "@Parserthread@TParseThread@Lock$qqrv";
constexpr const char* kCancelAndLock = "@Parserthread@TParseThread@CancelAndLock$qqrv";
constexpr const char* kUnlock = "@Parserthread@TParseThread@Unlock$qqrv";
constexpr const char* kUserCanCancelKibitzing = "@Kibitzingmonitor@TKibitzingMonitor@FUserCanCancelKibitzing";
constexpr const char* kNotifyDestroyed =
    "@Docmodul@TCodeIDocModule@NotifyDestroyed$qqr45System@%DelphiInterface$t17System@IInterface%t1";
constexpr const char* kGotoSymbolDeclVar = "@Codcmplt@GotoCurrentSymbolDeclaration";
constexpr const char* kGetActiveProject = "@Toolsapi@GetActiveProject$qqrv";

// TParseThread fields.
constexpr size_t kThreadHandleOffset = 4;
constexpr size_t kThreadIdOffset = 8;
constexpr size_t kLockEventOffset = 64;
constexpr size_t kParsingOffset = 0x48;
constexpr size_t kParseStartOffset = 0x50;

// IOTAProject (as an IOTAModule): GetFileName.
constexpr int kProjectFileNameSlot = 6;

// FUserCanCancelKibitzing values.
constexpr uint32_t kUserCanCancelTrue = 1;
constexpr uint32_t kUserCanCancelFalse = 2;

} // namespace parserhost
