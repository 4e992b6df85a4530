// The unit of "IDE.KibitzNoClearUnitCache": registered and marked ignored at wizard initialization.
// Code insight's unit cache needs no change in this IDE version, so nothing is written.
#pragma once

namespace KibitzNoClearUnitCache {
void Initialize();  // queues the installer
void Finalize();
void Install();     // the queued installer
}  // namespace KibitzNoClearUnitCache
