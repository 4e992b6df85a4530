// "RTL.VariantsConvOptimization": the string and Boolean conversions of rtl140's Variants switch
// on the variant type directly and answer small integers (-128..255) and booleans from strings
// made once, shared by reference counting; the string-to-variant assignments set an OLE string
// without converting the old content first. The tables are built before the first redirect and
// kept for the process, since the redirects stay.
#pragma once

#include "delphi/HostCall.h"
#include "delphi/RtlVariants.h"
#include "engine/PatchFind.h"

#include <cstdint>

namespace VariantsConvOptimize {

struct TVariantTargets {
    void* BoolConverter = nullptr; // the call target at the start of VarToBool
    void* VarToLStr = nullptr;
    void* VarToWStr = nullptr;
    void* VarToUStr = nullptr;
    void* VarFromWStr = nullptr;
    void* OleVarFromLStr = nullptr;
    void* OleVarFromUStr = nullptr;
    // called by the replacements
    void* VarToUStrAny = nullptr;
    void* VarToBoolAny = nullptr;
    void* VarCastError = nullptr;
    void* VarResultCheck = nullptr;
    void* TryStrToBool = nullptr;
    void* VarClear = nullptr;
    void* FloatToStr = nullptr;
    const bool* NullStrictConvert = nullptr;
    wchar_t* const* NullAsStringValue = nullptr;
    const uint8_t* BooleanToStringRule = nullptr;
};

// Reads only. VarToBool's body must begin with E8 (the call of its converter): without it nothing
// is found.
bool FindTargets(TFindContext& Ctx, TVariantTargets& T);

using rtlvariants::TVarData;
HOST_REGISTER void FastVarToUStr(wchar_t** Dest, const TVarData* V);
HOST_REGISTER void FastVarToLStr(char** Dest, const TVarData* V);
HOST_REGISTER void FastVarToWStr(wchar_t** Dest, const TVarData* V);
HOST_REGISTER bool FastVarToBool(const TVarData* V);
HOST_REGISTER void FastVarFromWStr(TVarData* V, const wchar_t* Value);
HOST_REGISTER void FastOleVarFromLStr(TVarData* V, const char* Value);
HOST_REGISTER void FastOleVarFromUStr(TVarData* V, const wchar_t* Value);

void Install();
void Initialize();
void Finalize();
const TPatchFinder* Finders(std::size_t& Count);

} // namespace VariantsConvOptimize
