// coreide140.bpl: Projectreadwrite.TXmlWriter.Write(Node): hands the node to the writer's own node
// writer, virtual slot 1 (EAX = Self, EDX = Node pass through unchanged).
#include "standin/kit/Routine.inc"

STANDIN_ROUTINE Projectreadwrite_TXmlWriter_Write
    HOST_BYTES 0x8B, 0x08                       // mov ecx, [eax]       the class
    HOST_BYTES 0xFF, 0x51, 0x04                 // call dword ptr [ecx+4]
    ret
STANDIN_ROUTINE_END Projectreadwrite_TXmlWriter_Write
