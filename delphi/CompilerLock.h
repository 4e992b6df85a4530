// The IDE's compiler lock (delphicoreide140.bpl) as the plug-in and the stand-in both see it: the
// export names and the routines' form.
//
// Choices fixed here (the host leaves them open):
//   - Lock and UnLock take no argument and return nothing (register convention: nothing in EAX).
//   - Lock waits in 500 ms slices; between slices the main thread runs the calls queued for it
//     (CheckSynchronize). It is not re-entrant: a second Lock on the thread that holds it waits.
//   - Lock may raise (a host exception); it then holds nothing.
#pragma once

namespace compilerlock {

constexpr const wchar_t* kDelphiCoreIde = L"delphicoreide140.bpl";
constexpr const char* kLock = "Lock";
constexpr const char* kUnLock = "UnLock";

// The slice of Lock's wait, in milliseconds (the immediate of its mov edx).
constexpr int kSliceMs = 500;

using TLockProc = void (*)();

} // namespace compilerlock
