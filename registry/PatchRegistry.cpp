// The patch registry: a sorted, case-insensitive list of patch identifiers with their status, the
// user's disabled list, and the registry lock.
#include "registry/PatchRegistry.h"

#include "delphi/Utf8.h"

#include "registry/DisabledList.h"
#include "registry/UnitTable.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const wchar_t kDisabledVariable[] = L"Brevanto.DisabledPatches";
const DWORD kLockSpinCount = 4000;

struct TPatchItem {
    std::wstring Id;
    std::unique_ptr<TPatchStatus> Status;
};

// Created at the first RegisterPatch and kept for the life of the plug-in.
struct TRegistry {
    std::vector<TPatchItem> Patches;  // sorted by CompareIdentifiers
    std::vector<std::wstring> Disabled;  // sorted by CompareIdentifiers
    bool AllDisabled = false;
};

// Guarded by g_lock. Null before the first RegisterPatch and again after ReleasePatchList, so code
// that reads it tests for null under the lock.
TRegistry* g_registry = nullptr;
CRITICAL_SECTION g_lock;
bool g_lockReady = false;

// The flag is tested without a lock, so the first call must come while only one thread can reach
// the registry; Initialize makes that call at load.
void EnsureLock()
{
    if (!g_lockReady) {
        InitializeCriticalSectionAndSpinCount(&g_lock, kLockSpinCount);
        g_lockReady = true;
    }
}

// Holds the lock for a scope. The destructor also runs when an exception leaves the scope, as with
// the duplicate error in RegisterPatch.
class TRegistryLock {
public:
    TRegistryLock()
    {
        EnsureLock();
        EnterCriticalSection(&g_lock);
    }
    ~TRegistryLock() { LeaveCriticalSection(&g_lock); }
    TRegistryLock(const TRegistryLock&) = delete;
    TRegistryLock& operator=(const TRegistryLock&) = delete;
};

std::wstring ReadEnvironmentVariable(const wchar_t* name)
{
    std::wstring value(256, L'\0');
    for (;;) {
        DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (n == 0) return std::wstring();  // unset or empty
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        // For a 300-character value the first call returns 301, the buffer grows to 301, and the
        // second call returns 300, which fits. The loop asks again because the value may have
        // grown in between.
        value.resize(n);  // n is the size needed, terminator included
    }
}

bool IdLess(const std::wstring& a, const std::wstring& b) { return CompareIdentifiers(a, b) < 0; }

// Binary search in the patch list; the index of id, or -1.
std::ptrdiff_t FindPatch(const TRegistry& reg, const std::wstring& id)
{
    auto it = std::lower_bound(reg.Patches.begin(), reg.Patches.end(), id,
                               [](const TPatchItem& item, const std::wstring& key) { return IdLess(item.Id, key); });
    // lower_bound yields the first entry not less than id, which may be a greater one, so equality
    // is checked separately.
    if (it == reg.Patches.end() || CompareIdentifiers(it->Id, id) != 0) return -1;
    return it - reg.Patches.begin();
}

bool IsDisabled(const TRegistry& reg, const std::wstring& id)
{
    auto it = std::lower_bound(reg.Disabled.begin(), reg.Disabled.end(), id, IdLess);
    return it != reg.Disabled.end() && CompareIdentifiers(*it, id) == 0;
}

// The caller holds the lock. The global is set last, so an exception on the way leaves it null and
// the next RegisterPatch starts over.
TRegistry& CreateRegistry()
{
    auto reg = std::make_unique<TRegistry>();
    std::wstring value = ReadEnvironmentVariable(kDisabledVariable);
    // Compared with the raw value before splitting: "*;X" does not match and yields the ordinary
    // items "*" and "X".
    reg->AllDisabled = value == L"*";
    reg->Disabled = SplitDisabledList(value);
    // IsDisabled searches by halves and needs this order; repeated items do no harm there.
    std::stable_sort(reg->Disabled.begin(), reg->Disabled.end(), IdLess);
    g_registry = reg.release();  // never freed while the plug-in is loaded
    return *g_registry;
}

[[noreturn]] void ThrowNotRegistered(const std::wstring& id)
{
    throw EPatchRegistryError(L"Patch \"" + id + L"\" not registered");
}

void SetState(const std::wstring& id, std::uint8_t state)
{
    {
        TRegistryLock lock;
        if (g_registry) {
            std::ptrdiff_t i = FindPatch(*g_registry, id);
            if (i >= 0) {
                g_registry->Patches[i].Status->State = state;
                return;
            }
        }
    }
    // Reached with no registry as well as with an unknown id; the inner scope has already released
    // the lock.
    ThrowNotRegistered(id);
}

}  // namespace

// message_ is declared before utf8_ and so is initialized first; the conversion must read the
// member, because the parameter has been moved from.
EPatchRegistryError::EPatchRegistryError(std::wstring message)
    : message_(std::move(message)), utf8_(Utf8FromWide(message_))
{
}

const wchar_t* PatchStateWord(std::uint8_t state)
{
    static const wchar_t* const kWords[] = {L"failed ", L"applied", L"ignored"};
    return state < 3 ? kWords[state] : L"unknown";
}

bool RegisterPatch(const std::wstring& id, const std::wstring& description, bool reinstallable)
{
    TRegistryLock lock;
    TRegistry& reg = g_registry ? *g_registry : CreateRegistry();
    // A disabled id leaves here before the duplicate test, so registering it repeatedly just
    // returns false each time.
    if (reg.AllDisabled || IsDisabled(reg, id)) return false;

    // One search serves both the duplicate test and the insertion: with "A" and "C" present, "b"
    // stops at "C" and is inserted before it, which keeps the list sorted.
    auto it = std::lower_bound(reg.Patches.begin(), reg.Patches.end(), id,
                               [](const TPatchItem& item, const std::wstring& key) { return IdLess(item.Id, key); });
    if (it != reg.Patches.end() && CompareIdentifiers(it->Id, id) == 0)
        throw EPatchRegistryError(L"String list does not allow duplicates");
    auto status = std::make_unique<TPatchStatus>();
    status->Description = description;
    // An installer that returns early needs no further call to be reported as failed.
    status->State = psFailed;
    status->Reinstallable = reinstallable;
    reg.Patches.insert(it, TPatchItem{id, std::move(status)});
    return true;
}

void SetPatchApplied(const std::wstring& id) { SetState(id, psApplied); }

void SetPatchIgnored(const std::wstring& id) { SetState(id, psIgnored); }

// The id must already be registered: otherwise SetPatchApplied throws when the writes are already
// in place.
bool CommitPatch(const std::wstring& id, TPatchWrites& writes)
{
    if (!writes.Commit()) return false;
    SetPatchApplied(id);
    return true;
}

bool IsPatchRegistered(const std::wstring& id)
{
    TRegistryLock lock;
    return g_registry && FindPatch(*g_registry, id) >= 0;
}

bool HasFailedPatches()
{
    TRegistryLock lock;
    if (!g_registry) return false;
    for (const TPatchItem& item : g_registry->Patches)
        if (item.Status->State == psFailed) return true;
    return false;
}

std::wstring GetPatchReport(bool failedOnly)
{
    TRegistryLock lock;
    // A registry that exists but has nothing to list gives an empty string instead of this text.
    if (!g_registry) return L"(no patches installed)";
    std::wstring text;
    for (const TPatchItem& item : g_registry->Patches) {
        const TPatchStatus& s = *item.Status;
        if (s.State == psIgnored) continue;
        if (failedOnly && s.State != psFailed) continue;
        text += L"\r\n";
        text += PatchStateWord(s.State);
        text += L": ";
        text += s.Description;
        text += L" [";
        text += item.Id;
        text += L"]";
    }
    // Drop the leading blanks and control characters (the line break before the first line).
    std::size_t start = 0;
    while (start < text.size() && text[start] <= L' ') ++start;
    return text.substr(start);
}

void RemoveReinstallablePatches()
{
    TRegistryLock lock;
    if (!g_registry) return;
    auto& patches = g_registry->Patches;
    // The test precedes the decrement, so three entries are visited as 2, 1, 0 and the unsigned
    // index stops correctly. Erasing from the back leaves the indexes still to be visited valid.
    for (std::size_t i = patches.size(); i-- > 0;)
        if (patches[i].Status->Reinstallable) patches.erase(patches.begin() + static_cast<std::ptrdiff_t>(i));
}

namespace PatchRegistry {

void Initialize() { EnsureLock(); }

void Finalize()
{
    if (!ProcessEnding()) {
        ReleaseInstallerQueues();
        // Takes the lock itself, so it must run before the critical section is deleted below.
        ReleasePatchList();
    }
    if (g_lockReady) {
        DeleteCriticalSection(&g_lock);
        g_lockReady = false;
    }
}

}  // namespace PatchRegistry

void ReleasePatchList()
{
    TRegistryLock lock;
    delete g_registry;
    g_registry = nullptr;
}
