// Component registration of the host's unit Classes (rtl140.bpl): the procedure variable that the
// designer package sets and RegisterComponents calls. The mangled name of RegisterComponents is
// chosen here once (an open array is a pointer and its high bound).
#pragma once

#include "delphi/HostCall.h"

constexpr wchar_t kClassesModule[] = L"rtl140.bpl";
constexpr char kRegisterComponentsProcName[] = "@Classes@RegisterComponentsProc";
constexpr char kRegisterComponentsName[] =
    "@Classes@RegisterComponents$qqrx20System@UnicodeStringpx17System@TMetaClassxi";

// RegisterComponentsProc(const Page: string; ComponentClasses: array of TComponentClass):
// EAX Page, EDX the class array, ECX its high bound.
using TRegisterComponentsProc = void(HOST_REGISTER*)(const wchar_t* Page, void* const* Classes, int High);
