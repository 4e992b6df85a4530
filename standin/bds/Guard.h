// Calls into module code so that a hardware fault or a host exception leaving a package's
// initialization, an expert's entry or a script workload becomes a transcript line instead of
// ending the IDE (the host's own handlers would report it and go on).
#pragma once
#include <string>

#include "delphi/HostSeh.h"

namespace bds {

// What a caught exception is called in the transcript: the host exception's class and message,
// or the kind of fault with its code (no addresses, so transcripts stay comparable).
std::wstring FaultText(const THostException& e);

// Runs f; false, with what set to FaultText, when an SEH exception left it. The caught host
// exception object is freed, as the IDE's handler does. f must not need destructors to run
// if module code raises through it.
template <class F>
bool Guarded(F&& f, std::wstring& what)
{
    THostException caught;
    if (HostTryExcept(std::forward<F>(f), &caught)) return true;
    what = FaultText(caught);
    caught.Release();
    return false;
}

}  // namespace bds
