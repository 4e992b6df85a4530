#include "standin/bds/Services.h"

#include <windows.h>

#include <cstring>

#include "standin/bds/Transcript.h"

namespace bds {
namespace {

// An interface reference points at an object whose first field is its method table.
struct TIntf {
    const void* const* Methods;
};

// {62A2F7FD-16F1-45B9-9417-A2D293D07A22}: the about-box service.
constexpr GUID kAboutBoxServices = {0x62A2F7FD, 0x16F1, 0x45B9,
                                    {0x94, 0x17, 0xA2, 0xD2, 0x93, 0xD0, 0x7A, 0x22}};
// {00000000-0000-0000-C000-000000000046}: IInterface.
constexpr GUID kIInterface = {0x00000000, 0x0000, 0x0000,
                              {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

std::vector<TAboutEntry> g_about;

// A UnicodeString: nil is empty, otherwise the length in UTF-16 units sits 4 bytes before the text.
std::wstring HostString(const wchar_t* s)
{
    if (!s) return {};
    LONG len = reinterpret_cast<const LONG*>(s)[-1];
    return len > 0 ? std::wstring(s, static_cast<size_t>(len)) : std::wstring();
}

// IInterface methods of every service object: the objects are static, so the reference
// count is only kept, never acted on.
LONG g_refs;

HRESULT __stdcall QueryInterface(TIntf* self, const GUID* iid, void** obj);
ULONG __stdcall AddRef(TIntf*) { return static_cast<ULONG>(InterlockedIncrement(&g_refs)); }
ULONG __stdcall Release(TIntf*) { return static_cast<ULONG>(InterlockedDecrement(&g_refs)); }

// About-box service, register convention: Self, Title, Description in EAX, EDX, ECX; Image,
// IsUnRegistered, LicenseStatus, SKUName pushed left to right, so declared here in reverse.
__attribute__((regparm(3), stdcall)) int AddPluginInfo(TIntf*, const wchar_t* title,
                                                       const wchar_t* description,
                                                       const wchar_t* skuName,
                                                       const wchar_t* licenseStatus,
                                                       int isUnregistered, void* image)
{
    TAboutEntry e;
    e.Title = HostString(title);
    e.Description = HostString(description);
    e.LicenseStatus = HostString(licenseStatus);
    e.SkuName = HostString(skuName);
    e.Image = image;
    e.IsUnregistered = (isUnregistered & 0xFF) != 0;
    TranscriptBlock(L"about: " + e.Title, e.Description);
    g_about.push_back(std::move(e));
    return static_cast<int>(g_about.size() - 1);
}

__attribute__((regparm(3), stdcall)) void RemovePluginInfo(TIntf*, int index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_about.size() || g_about[index].Removed) {
        TranscriptLine("about remove failed: no entry " + std::to_string(index));
        return;
    }
    g_about[index].Removed = true;
    TranscriptLine(L"about removed: " + g_about[index].Title);
}

const void* const kProviderMethods[] = {
    reinterpret_cast<const void*>(&QueryInterface),
    reinterpret_cast<const void*>(&AddRef),
    reinterpret_cast<const void*>(&Release),
};

const void* const kAboutMethods[] = {
    reinterpret_cast<const void*>(&QueryInterface),
    reinterpret_cast<const void*>(&AddRef),
    reinterpret_cast<const void*>(&Release),
    reinterpret_cast<const void*>(&AddPluginInfo),     // 3
    reinterpret_cast<const void*>(&RemovePluginInfo),  // 4
};

TIntf g_provider = {kProviderMethods};
TIntf g_aboutService = {kAboutMethods};

// The services BorlandIDEServices answers. A service object's own QueryInterface answers the
// same table, as the IDE's services all hang off one provider.
struct TService {
    const GUID* Iid;
    TIntf* Object;
};
const TService kServices[] = {
    {&kIInterface, &g_provider},
    {&kAboutBoxServices, &g_aboutService},
};

HRESULT __stdcall QueryInterface(TIntf*, const GUID* iid, void** obj)
{
    if (!obj) return E_POINTER;
    *obj = nullptr;
    if (!iid) return E_NOINTERFACE;
    for (const TService& s : kServices) {
        if (std::memcmp(iid, s.Iid, sizeof(GUID)) == 0) {
            *obj = s.Object;
            AddRef(s.Object);
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

}  // namespace

void* ServiceProvider() { return &g_provider; }

const std::vector<TAboutEntry>& AboutEntries() { return g_about; }

}  // namespace bds
