#include "tests/support/PatchFixture.h"

#include "engine/Hooking.h"
#include "engine/PatchWritesTesting.h"
#include "registry/PatchRegistry.h"
#include "tests/support/BdsRunner.h"

#include <map>

namespace testsupport {

HMODULE LoadStandIn(const wchar_t* FileName)
{
    static std::map<std::wstring, HMODULE> Loaded;
    auto It = Loaded.find(FileName);
    if (It != Loaded.end()) return It->second;
    HMODULE M = LoadLibraryW(testsupport::IdeModule(FileName).c_str());
    // A failed load is cached as well, so later calls return nullptr without trying again.
    Loaded[FileName] = M;
    return M;
}

std::string PatchState(const wchar_t* Id)
{
    const std::wstring Report = GetPatchReport(false);
    const std::wstring Tag = L"[" + std::wstring(Id) + L"]";
    size_t At = Report.find(Tag);
    if (At == std::wstring::npos) return "";
    size_t LineStart = Report.rfind(L'\n', At);
    LineStart = LineStart == std::wstring::npos ? 0 : LineStart + 1;
    // The state is the first 7 characters of the line holding the tag, which is why "failed "
    // keeps its trailing blank.
    return testsupport::Utf8(Report.substr(LineStart, 7));
}

void ResetRegistry() { ReleasePatchList(); }

long Counter(const wchar_t* Module, const char* Name)
{
    auto F = StandIn<long (*)()>(Module, (std::string("StandIn") + Name).c_str());
    return F ? F() : -1;
}

void ResetCounter(const wchar_t* Module, const char* Name)
{
    auto F = StandIn<void (*)()>(Module, (std::string("StandInReset") + Name).c_str());
    if (F) F();
}

std::wstring TempFolder(const wchar_t* Name)
{
    wchar_t Buf[MAX_PATH];
    GetTempPathW(MAX_PATH, Buf);
    std::wstring F = std::wstring(Buf) + Name;
    CreateDirectoryW(F.c_str(), nullptr);
    return F;
}

namespace {
int FailingAt = 0, WritesSeen = 0;
bool FailingWrite(void* Address, const void* Data, size_t Size)
{
    // Refused writes are counted too, and && keeps them from touching memory. Counting starts at
    // 1, so a FailAt of 0 refuses nothing.
    return ++WritesSeen != FailingAt && WriteProtectedMemory(Address, Data, Size);
}
} // namespace

int InstallWithFailingWrite(void (*Install)(), int FailAt)
{
    FailingAt = FailAt, WritesSeen = 0;
    SetPatchWriteFunction(&FailingWrite);
    Install();
    SetPatchWriteFunction(nullptr);
    return WritesSeen;
}

} // namespace testsupport
