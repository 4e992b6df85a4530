// For tests only: the state of the managed patch units. Not declared in any product header.
#pragma once

// dotnet/DotNetPatcher.cpp: the once-per-process flag, and a fresh start.
namespace DotNetPatcherTesting {
bool Attempted();
void Reset();
}

// dotnet/DotNetXmlSerializerOptimize.cpp: whether CreateProcessW leads to the hook, and whether a
// faked compiler run waits for its exit-code query.
namespace DotNetXmlSerializerTesting {
bool Hooked();
bool FakePending();
}
