// coreide140.bpl's unit for the environment options and the view commands: makes
// Envoptions.EnvironmentOptions at init (HelpInsight on), frees it at exit.
#pragma once

void ViewCommandsUnitInit();
void ViewCommandsUnitFinit();
