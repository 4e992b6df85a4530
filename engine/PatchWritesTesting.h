// For tests only: replaces the write that TPatchWrites::Commit makes for each change, so a test can
// fail the k-th write of a patch and see that nothing stays written. Not declared in any product
// header; nullptr puts the engine's own write back.
#pragma once

#include "engine/PatchWrites.h"

void SetPatchWriteFunction(TPatchWriteFn Write);
