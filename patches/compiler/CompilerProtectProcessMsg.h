// The unit CompilerProtectProcessMsg: "Compiler.ProcessMessages". While a thread is inside the
// compiler's CompilerGetUnit or KibitzCompiler, the IDE's compiler-message routines drop what that
// thread reports, except messages of kind 3 other than number 2165 on the main thread; so the
// background compiler on the parser thread never reaches code that pumps the main thread's messages.
#pragma once

#include "engine/PatchFind.h"

#include <cstddef>
#include <cstdint>

namespace CompilerProtectProcessMsg {
// First bytes each hooked routine must have.
extern const uint8_t kCompilerEntry[6];   // 55 8B EC 8B 45 14: CompilerGetUnit, KibitzCompiler
extern const uint8_t kBMsgEntry[5];       // 55 8B EC 56 57
extern const uint8_t kMultiLineEntry[5];  // 55 8B EC 53 56

// The calling thread's depth of guarded compiler calls (0 outside them).
int GuardDepth();

const TPatchFinder* Finders(std::size_t& Count);
void Initialize();  // installs at once: the compiler is loaded with the IDE's packages
void Finalize();    // nothing to undo (the hooks stay)
void Install();
}  // namespace CompilerProtectProcessMsg
