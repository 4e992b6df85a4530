// What the warning-text routines (WarnText.S) call: the resource module look-up, the resource-string
// loader (counted; at most 255 characters and a terminator into the buffer, answering the length),
// the copy into the caller's text and the report through the warning routine, which decides whether
// the warning shows (Insight.S). Messages: "Message <Id>" for every Id, except 0 (empty) and
// kRaisingMessage, whose load writes part of a text into the buffer and then raises.
#include "delphi/SehFrames.h"
#include "standin/dcc140/Compiler.h"
#include "standin/kit/StandIn.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <windows.h>

STANDIN_COUNTER(ResourceStringLoads)

constexpr uint32_t kRaisingMessage = 0xFFFF;

extern "C" {

extern volatile uint8_t CompileMode;
extern volatile int32_t ErrorCount;
extern volatile uint8_t WarningOptions;
__attribute__((stdcall)) void CompilerWarning(int32_t Number);

DCC_REGISTER uint32_t DccFindResourceModule(uint32_t) { return 1; }

DCC_REGISTER int32_t DccLoadResString(uint32_t Id, char* Buffer)
{
    StandInCount(ResourceStringLoads);
    if (Id == 0) {
        Buffer[0] = 0;
        return 0;
    }
    if (Id == kRaisingMessage) {
        std::strcpy(Buffer, "Half");
        RaiseException(cHostExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    }
    return std::snprintf(Buffer, 256, "Message %lu", static_cast<unsigned long>(Id));
}

DCC_REGISTER void DccCopyText(const char* Buffer, int32_t Len, char* Out)
{
    std::memcpy(Out, Buffer, static_cast<size_t>(Len));
    Out[Len] = 0;
}

namespace {
std::string g_reported;  // "<number>:<text>;" per report, whether or not it shows
}

void __cdecl DccReportWarning(int32_t Number, const char* Text)
{
    g_reported += std::to_string(Number) + ":" + Text + ";";
    CompilerWarning(Number);
}

__declspec(dllexport) const char* StandInTakeReportedWarnings()
{
    static std::string taken;
    taken.swap(g_reported);
    g_reported.clear();
    return taken.c_str();
}
__declspec(dllexport) void StandInSetWarningState(int Options, int Errors, int Mode)
{
    WarningOptions = static_cast<uint8_t>(Options);
    ErrorCount = Errors;
    CompileMode = static_cast<uint8_t>(Mode);
}

}  // extern "C"
