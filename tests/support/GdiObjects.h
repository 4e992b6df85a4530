// Live GDI objects of this process, for tests that compare how many a workload keeps: the kit's
// count (standin/kit/GdiObjects.h), which bds.exe's workloads print too.
#pragma once
#include "standin/kit/GdiObjects.h"

namespace testsupport {
using workbench::LiveGdiObjects;
}  // namespace testsupport
