// The engine's error type lives with the host ABI, where the host boundary sees it too.
#pragma once

#include "delphi/HookError.h"
