// A patch that takes over one export of one module with a trampoline, described once for both its
// find phase (the report) and its installer:
//
//     void* OrgSetDesigner = nullptr;
//     constexpr TTrampolinePatch kPatch = {L"IDE.X", L"Description", L"vcl140.bpl", "@Forms@...",
//                                          L"TCustomForm.SetDesigner", &RegisterEntry<&Hook>, &OrgSetDesigner};
//     const TPatchFinder kFinders[] = {TrampolineFinder<kPatch>()};
//     void Install() { InstallTrampolinePatch(kPatch); }
//
// The find phase notes the module under its file name and the export under Label. The installer
// registers the patch, finds both in the running process, builds the trampoline, stores it in *Org
// (before the commit: the hook may run as soon as the jump is written) and commits once. A missing
// anchor or an entry that cannot take a trampoline leaves the patch failed with nothing written.
#pragma once

#include "engine/PatchFind.h"

struct TTrampolinePatch {
    const wchar_t* Id;
    const wchar_t* Description;
    const wchar_t* Module; // file name, also the note when it is missing
    const char* Export;    // mangled name
    const wchar_t* Label;  // the note when the export is missing
    void* (*Hook)();       // the replacement's host-callable entry
    void** Org;            // receives the trampoline to the host's routine
};

// The export's address (nullptr when missing), noting the module and the export as the find phase does.
void* FindTrampolineTarget(TFindContext& Ctx, const TTrampolinePatch& P);

// Registers, finds, redirects and commits (see above). Nothing happens when the user disabled it.
void InstallTrampolinePatch(const TTrampolinePatch& P);

template <const TTrampolinePatch& P>
void FindTrampolinePatch(TFindContext& Ctx)
{
    FindTrampolineTarget(Ctx, P);
}

// The report's entry for the patch.
template <const TTrampolinePatch& P>
constexpr TPatchFinder TrampolineFinder()
{
    return {P.Id, &FindTrampolinePatch<P>};
}
