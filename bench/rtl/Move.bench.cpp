// System.Move from 16 B to 1 MiB: the stand-in's stock rtl140 Move (byte moves) against the move
// FastMove chose for this processor, side by side in one process; forward, and overlapping with
// the destination above the source (the backward case). The counts are the bytes moved per case.
#include "bench/Bench.h"
#include "delphi/HostCall.h"
#include "patches/rtl/FastMove.h"
#include "standin/kit/Workbench.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main()
{
    HMODULE Rtl = LoadLibraryW(workbench::IdeModule(L"rtl140.bpl").c_str());
    const void* Host = workbench::Export<const void*>(Rtl, "@System@Move$qqrpxvpvi");
    if (!Host) {
        std::printf("rtl140.bpl or its Move export missing\n");
        return 1;
    }
    FastcodeCPUID::Initialize();
    FastMove::Initialize();
    const void* Fast = reinterpret_cast<const void*>(FastMove::MoveProc);

    std::vector<uint8_t> Buf(2 * 1048576 + 64);
    for (int Size = 16; Size <= 1048576; Size *= 4) {
        const int Repeats = int(std::max<int64_t>(1, (int64_t(64) << 20) / Size)); // 64 MiB per run
        for (int Overlap : {0, 1}) {
            uint8_t* Src = Buf.data() + 16;
            uint8_t* Dst = Overlap ? Src + 3 : Src + Size + 32;
            auto Run = [&](const void* Move) {
                for (int I = 0; I < Repeats; ++I) HostCall<void(const void*, void*, int)>(Move, Src, Dst, Size);
            };
            const std::string Name = std::string("move_") + (Overlap ? "backward" : "forward") + "_" + std::to_string(Size);
            bench::Compare(Name, Size, [&] { Run(Host); }, [&] { Run(Fast); });
            bench::Count(Name, "bytes_per_run", int64_t(Size) * Repeats);
        }
    }
    FastMove::Finalize();
    FastcodeCPUID::Finalize();
    return 0;
}
