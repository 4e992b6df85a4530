/*
 * Turns the decoder's refusals, thrown as EHookError, into a plain false.
 */
#include "engine/EntryCheck.h"

#include "engine/Decoder.h"

bool EntryCoversWholeInstructions(const void* Proc, int Size)
{
    try {
        return GetStartCodeSize(Proc, Size) >= Size;
    } catch (const EHookError&) {
        return false;
    }
}
