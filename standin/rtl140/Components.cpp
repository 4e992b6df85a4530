// Component registration of unit Classes: the procedure variable RegisterComponentsProc, which
// the IDE's designer package sets, and RegisterComponents, which packages call from their
// Register procedures and which raises when nobody has set the variable.
#include "Rtl.h"

#include "delphi/ComponentRegistration.h"

using namespace rtl;

extern "C" {

TRegisterComponentsProc ClassesRegisterComponentsProc = nullptr;

HOST_REGISTER void ClassesRegisterComponents(const wchar_t* Page, void* const* Classes, int High)
{
    if (!ClassesRegisterComponentsProc) Raise(EComponentErrorClass(), L"Invalid component registration");
    ClassesRegisterComponentsProc(Page, Classes, High);
}
}
