/*
 * Asks the IDE's services interface for one string by method position and returns a std::wstring
 * copy, so callers hold no host string.
 */
#include "delphi/OtaServices.h"

#include "delphi/HostSeh.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"

namespace ota {

std::wstring ServicesString(int Position)
{
    void* Services = nullptr;
    if (!BorlandIDEServices || !IntfQuery(BorlandIDEServices, IID_IOTAServices, &Services)) return {};
    wchar_t* Text = nullptr;
    const bool Ok = HostTryExcept([&] { IntfCall<void(void*, wchar_t**)>(Services, Position, Services, &Text); });
    std::wstring Result = Ok && Text ? std::wstring(Text) : std::wstring();
    // Runs after a raise too, and only once Result holds its copy, because this releases the
    // host's string.
    Rtl_UStrClr(&Text);
    IntfRelease(Services);
    return Result;
}

} // namespace ota
