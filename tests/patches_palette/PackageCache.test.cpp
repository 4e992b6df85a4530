// "IDE.DisablePackageCache" on the stand-in delphicoreide140.bpl: registered only when the user's
// "BrevantoDisablePackageCache" in the IDE's Globals key says so (read as the installer reads it);
// then the four cache routines return at once, LoadPackageCache answering false, and no file is written.
#include "patches/ide/PalettePatches.h"
#include "tests/patches_palette/PaletteFixture.h"

#include "delphi/HostCall.h"
#include "delphi/OtaServices.h"
#include "delphi/RtlImports.h"
#include "delphi/ToolsApi.h"
#include "tests/support/CodeSites.h"
#include "tests/support/PatchFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace testsupport;
using palettetest::TFakeIde;

namespace {

const wchar_t kDelphi[] = L"delphicoreide140.bpl";
// RunCache picks routines by index and passes each its own arguments, so the order matters: 0 and
// 2 load, 1 and 3 save. The trailing "o" in the second name is its extra Boolean parameter.
const char* const kRoutines[] = {
    "@Pascpppakmgr@TProfileData@LoadPackageCache$qqrpx23Inifiles@TCustomIniFile",
    "@Pascpppakmgr@TProfileData@SavePackageCache$qqrpx23Inifiles@TCustomIniFileo",
    "@Comppalmgr@TComponentPalettePageItemDelegate@LoadData$qqrpx23Inifiles@TCustomIniFile",
    "@Comppalmgr@TComponentPalettePageItemDelegate@SaveData$qqrpx23Inifiles@TCustomIniFile",
};
const char* const kCounters[] = {"LoadPackageCacheCalls", "SavePackageCacheCalls", "PageLoadDataCalls",
                                 "PageSaveDataCalls"};
// Has no leading backslash, as RegCreateKeyExW needs; some cases hand the patch the same key with
// one, to show that both forms are understood.
const wchar_t kKey[] = L"Software\\CodeGear\\CacheTest\\7.0";
const wchar_t kFlag[] = L"BrevantoDisablePackageCache";

uint8_t* Entry(int i) { return static_cast<uint8_t*>(ModuleExport(kDelphi, kRoutines[i])); }

void SetValue(DWORD Type, const void* Data, DWORD Size)
{
    // A failed assertion leaves only this helper, and the calling test goes on with the value
    // unset.
    HKEY K = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kKey) + L"\\Globals").c_str(), 0, nullptr, 0, KEY_WRITE,
                              nullptr, &K, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(K, kFlag, 0, Type, static_cast<const BYTE*>(Data), Size);
    RegCloseKey(K);
}
// The registry counts bytes and includes the terminator: "0" is (1 + 1) * 2 = 4 bytes.
void SetText(const wchar_t* S) { SetValue(REG_SZ, S, DWORD((wcslen(S) + 1) * 2)); }

// What the four routines do with a cache folder: LoadPackageCache's answer with a cache file
// there, whether saving wrote the files, and the calls that reached the routines' bodies.
struct TCacheRun {
    bool Loaded;
    bool Wrote;
    // Sum over the four counters: 4 when every body ran once, 0 when every entry returned at once.
    long Calls;
};

TCacheRun RunCache(const std::wstring& Folder)
{
    auto SetFolder = StandIn<void (*)(const wchar_t*)>(kDelphi, "StandInSetPackageCacheFolder");
    SetFolder(Folder.c_str());
    for (const char* C : kCounters) ResetCounter(kDelphi, C);
    const std::wstring Cache = Folder + L"\\PackageCache.ini", Pages = Folder + L"\\PaletteCache.ini";
    // Files from an earlier run would make Wrote true even if saving did nothing.
    DeleteFileW(Cache.c_str());
    DeleteFileW(Pages.c_str());
    // Self and the ini file are not read by the stand-in; Self's low byte is set, so an early
    // return that left Self in EAX would answer true.
    void* const Self = reinterpret_cast<void*>(uintptr_t(0x10203041));
    void* const Ini = reinterpret_cast<void*>(uintptr_t(0x10203051));
    // Both saving routines run before the files are looked for, and before the loading ones,
    // because the cache file is replaced by an empty one in between.
    HostCall<void(void*, void*, bool)>(Entry(1), Self, Ini, true);
    HostCall<void(void*, void*)>(Entry(3), Self, Ini);
    TCacheRun R{};
    R.Wrote = GetFileAttributesW(Cache.c_str()) != INVALID_FILE_ATTRIBUTES ||
              GetFileAttributesW(Pages.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Puts a cache file there whether or not saving wrote one. Without it, a patched run could
    // answer false merely because there was nothing to load, and Loaded would prove nothing about
    // the patch.
    HANDLE F = CreateFileW(Cache.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(F);
    R.Loaded = HostCall<bool(void*, void*)>(Entry(0), Self, Ini);
    HostCall<void(void*, void*)>(Entry(2), Self, Ini);
    DeleteFileW(Cache.c_str());
    for (const char* C : kCounters) R.Calls += Counter(kDelphi, C);
    return R;
}

std::wstring TempFolder() { return testsupport::TempFolder(L"BrevantoCacheTest"); }

} // namespace

TEST(DisablePackageCache, RegisteredOnlyWhenTheUserSaysSoThenNothingLoadedOrSaved)
{
    ASSERT_NE(LoadStandIn(kDelphi), nullptr);
    const std::wstring Folder = TempFolder();

    TCacheRun Host = RunCache(Folder);
    EXPECT_TRUE(Host.Loaded);
    EXPECT_TRUE(Host.Wrote);
    EXPECT_EQ(Host.Calls, 4);

    std::vector<std::vector<uint8_t>> HostBytes;
    // Three bytes are enough to restore an entry, since the patch writes just 33 C0 C3 (xor eax,
    // eax; ret).
    for (int i = 0; i < 4; ++i) HostBytes.emplace_back(Entry(i), Entry(i) + 3);
    auto Unpatch = [&] {
        for (int i = 0; i < 4; ++i) WriteCode(Entry(i), HostBytes[size_t(i)].data(), 3);
    };
    // Compares against the bytes saved above rather than a fixed pattern, and a single differing
    // entry is enough for false.
    auto Unchanged = [&] {
        for (int i = 0; i < 4; ++i)
            if (std::vector<uint8_t>(Entry(i), Entry(i) + 3) != HostBytes[size_t(i)]) return false;
        return true;
    };

    // Reference counted, so it lives on the heap under the test's own reference until the Release
    // at the end.
    TFakeIde* Ide = new TFakeIde;
    Ide->AddRef();
    const uint8_t Binary[] = {1, 0, 0, 0, 0, 0, 0, 0}; // longer than one byte: read whole
    // The second byte is set on purpose: a reader that took any non-zero byte as yes would
    // register the patch here.
    const uint8_t BinaryOff[] = {0, 1};
    const DWORD One = 1;
    struct TCase {
        const char* Title;
        const wchar_t* BaseKey; // nil: no BorlandIDEServices
        // Runs after the key tree is deleted, so each case starts from an empty registry. Some
        // seeds capture the data above by reference, which therefore has to outlive the loop.
        std::function<void()> Seed;
        bool Registered;
    } Cases[] = {
        {"value absent", L"\\Software\\CodeGear\\CacheTest\\7.0", [] {}, false},
        {"string 0", L"\\Software\\CodeGear\\CacheTest\\7.0", [] { SetText(L"0"); }, false},
        {"not a number", L"\\Software\\CodeGear\\CacheTest\\7.0", [] { SetText(L"yes"); }, false},
        {"binary, first byte 0", kKey, [&] { SetValue(REG_BINARY, BinaryOff, sizeof BinaryOff); }, false},
        {"no IDE services", nullptr, [] { SetText(L"1"); }, false},
        {"string 1, key with backslash", L"\\Software\\CodeGear\\CacheTest\\7.0", [] { SetText(L"1"); }, true},
        {"string 1, key without backslash", kKey, [] { SetText(L"1"); }, true},
        {"integer 1", kKey, [&] { SetValue(REG_DWORD, &One, 4); }, true},
        {"binary of 8 bytes, first 1", kKey, [&] { SetValue(REG_BINARY, Binary, sizeof Binary); }, true},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Title);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear\\CacheTest");
        C.Seed();
        if (C.BaseKey) Ide->BaseKey = C.BaseKey;
        // Install reads the flag through these services, so the value and the services must both
        // be in place before it is called. With a nil BaseKey the flag is still seeded as 1, so
        // the missing services alone keep the patch out.
        palettetest::SetIdeServices(C.BaseKey ? Ide->Intf() : nullptr);
        ResetRegistry();
        DisablePackageCache::Install();
        if (!C.Registered) {
            EXPECT_EQ(PatchState(L"IDE.DisablePackageCache"), "");
            EXPECT_TRUE(Unchanged());
            continue;
        }
        ASSERT_EQ(PatchState(L"IDE.DisablePackageCache"), "applied");
        // The fourth byte, 53 (push ebx), belongs to the host: finding it intact shows that the
        // patch stopped after its three bytes.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(std::vector<uint8_t>(Entry(i), Entry(i) + 4), (std::vector<uint8_t>{0x33, 0xC0, 0xC3, 0x53}));
        TCacheRun Patched = RunCache(Folder);
        EXPECT_FALSE(Patched.Loaded); // Self is non-nil: a bare return would have answered true
        EXPECT_FALSE(Patched.Wrote);
        EXPECT_EQ(Patched.Calls, 0);
        // The next case needs the host's bytes again, both for Install to recognise the entries
        // and for Unchanged to hold when the case isn't registered.
        Unpatch();
    }

    // One entry broken: the patch fails and none of the four changes.
    for (int Broken = 0; Broken < 4; ++Broken) {
        SCOPED_TRACE(Broken);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear\\CacheTest");
        // The flag must say yes, or Install would stop before it looks at the entries and the
        // broken byte would go unnoticed.
        SetText(L"1");
        ResetRegistry();
        TBrokenByte Break(Entry(Broken), 0xCC);
        DisablePackageCache::Install();
        // Unchanged compares this byte too, so it has to be put back before the check. With Broken
        // at 3, for instance, the check then shows that entries 0 to 2 weren't left patched.
        Break.Restore();
        EXPECT_EQ(PatchState(L"IDE.DisablePackageCache"), "failed ");
        EXPECT_TRUE(Unchanged());
    }
    // All four bodies run again, so neither the patching nor the broken bytes left a trace.
    EXPECT_EQ(RunCache(Folder).Calls, 4);
    palettetest::SetIdeServices(nullptr);
    Ide->Release();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CodeGear\\CacheTest");
    RemoveDirectoryW(Folder.c_str());
}
