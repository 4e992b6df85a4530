// Wizard initialization and shutdown of the plug-in: what INITWIZARD0001 and the terminate
// procedure do, kept in the registry library so it can be driven from tests. The plug-in's main
// unit (registry/BrevantoMain.cpp) is the host boundary around these: C++ exceptions from here
// become host exceptions there.
#pragma once

#include "delphi/ToolsApi.h"

#include <string>

// The about-box entry's title and the warning's caption.
extern const wchar_t kProductTitle[];  // "Brevanto 2010 5.71"

// The about-box entry's text: the title, the notice, "Use at your own risk." and the full report.
std::wstring BuildAboutText();

// The failed-patches warning's text: the sentence, two line feeds, the failed patches' lines.
std::wstring BuildFailedPatchesWarning();

// INITWIZARD0001's work: pins the module that holds this code (an extra load by its full file
// name, never released), keeps services as BorlandIDEServices, runs the deferred installers,
// stores terminateProc (the host-callable form of WizardTerminate) in *terminate, adds the
// about-box entry when the IDE offers the service, and shows one warning when a patch failed.
// Returns true. An exception escaping an installer leaves at that point, *terminate untouched.
bool InitWizard(void* services, TWizardTerminateProc* terminate, TWizardTerminateProc terminateProc);

// The terminate procedure: removes the about-box entry and releases the service reference.
void WizardTerminate();

// The main unit's finalization: releases the about-box service reference if one is still held.
void ReleaseAboutBoxService();
