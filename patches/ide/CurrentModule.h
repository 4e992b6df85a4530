// The IDE's current module through the module services of BorlandIDEServices
// (delphi/HelpInsightHost.h), for the HelpInsight patches. Both answers are counted references
// (release them with IntfRelease, on every path) or nil.
#pragma once

// The current module; nil when there is none or the IDE offers no module services.
void* CurrentIdeModule();
// The current module's HelpInsight interface; nil without a module or when it lacks the interface.
void* CurrentHelpInsightModule();
