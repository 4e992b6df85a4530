// A byte-exact routine written with the stand-in kit, for the kit's own test:
//   int KitSample(int x)  (cdecl)  returns x + 0x1234, counting its calls.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE KitSample
    HOST_BYTES 0x8B, 0x44, 0x24, 0x04          // mov eax, [esp+4]
    HOST_BYTES 0x05, 0x34, 0x12, 0x00, 0x00    // add eax, 0x1234 (the long form, not 83 /0)
    STANDIN_COUNT KitSampleCalls
    ret
STANDIN_ROUTINE_END KitSample
