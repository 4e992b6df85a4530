// Gets the plug-in into the IDE early and fixes the editor kernel's start-up before the IDE runs it.
#pragma once

#include <cstdint>

namespace BrevantoStartup_Main {

// The call inside Edprocs.InitEditorKernel whose Boolean result decides the branch after it:
// EB F0 | 8B 45 FC | E8 rel32 | 84 C0 | 74 2C | 6A 00 | 8B 45 FC | E8
extern const int16_t kInitEditorKernelPattern[20];
// How far from the routine's entry the pattern may start.
constexpr int kInitEditorKernelSearchBytes = 1024;

// Pins the package, applies the editor-kernel fix on Windows 6 and later, loads Brevanto.dll from
// the package's own folder. Every step fails silently.
void Initialize();
void Finalize();

// The fix alone, for a given InitEditorKernel entry: the address written (the call's first byte),
// or nullptr when the pattern was not found or the protection change was refused.
void* PatchInitEditorKernel(const void* initEditorKernel);

} // namespace BrevantoStartup_Main
