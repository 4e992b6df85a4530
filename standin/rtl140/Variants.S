// function VarToBool(const V: Variant): Boolean: a relative call to the internal converter.
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Variants_VarToBool
    call _SysVarToBoolConverter            // E8 rel32: EAX = @V, result in AL
    ret
STANDIN_ROUTINE_END Variants_VarToBool
