// What the compiler's ReadName (UnitRead.S) calls: the length of the next name (delphi/DccUnitRead.h),
// the reader moved past the length and the name, as the compiler's reader does (unchecked).
#include "standin/kit/StandIn.h"

#include "delphi/DccUnitRead.h"
#include "delphi/HostCall.h"

#include <cstring>

extern "C" HOST_REGISTER uint8_t* DccReadNameLength(TDccUnitReader* Reader, int32_t* Len)
{
    uint8_t* P = Reader->Position;
    uint32_t N = *P++;
    if (N == kDccLongNameLength) {
        std::memcpy(&N, P, 4);
        P += 4;
    }
    *Len = static_cast<int32_t>(N);
    Reader->Position = P + N;
    return P;
}
