// ChangeDirectoryNotify in a process of its own (it hooks the process's SetCurrentDirectoryW/A):
// the notifier runs after every change with the system's result and last error kept, the exports
// chain and unchain notifiers, a refused prologue leaves both functions alone, and finalization puts
// the system's bytes back.
#include "patches/compiler/ChangeDirectoryNotify.h"

#include "engine/Hooking.h"
#include "tests/support/CodeSites.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace testsupport;

namespace {

int g_first = 0, g_second = 0;
void* g_previous = nullptr;

void FirstNotifier() { ++g_first; }
// A second notifier that chains to the one it replaced, and clobbers the last error.
void SecondNotifier()
{
    ++g_second;
    SetLastError(0);
    if (g_previous) reinterpret_cast<TChangeDirectoryNotifier>(g_previous)();
}

void* SystemW() { return GetActualAddr(reinterpret_cast<const void*>(&SetCurrentDirectoryW)); }
void* SystemA() { return GetActualAddr(reinterpret_cast<const void*>(&SetCurrentDirectoryA)); }

std::wstring CurrentDir()
{
    wchar_t buf[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, buf);
    return buf;
}

TEST(ChangeDirectoryNotify, NotifiesEveryChangeAndKeepsResultsAndErrors)
{
    TCodeSnapshot w(SystemW(), 16), a(SystemA(), 16);
    // A prologue the decoder refuses: neither function is hooked, nothing is written, no exception.
    {
        TBrokenByte trap(SystemA(), 0xCC);
        ChangeDirectoryNotify::Initialize();
        EXPECT_FALSE(ChangeDirectoryNotify::Hooked());
        EXPECT_TRUE(w.Unchanged());
    }
    ChangeDirectoryNotify::Initialize();
    ASSERT_TRUE(ChangeDirectoryNotify::Hooked());
    EXPECT_FALSE(w.Unchanged());
    EXPECT_FALSE(a.Unchanged());

    EXPECT_EQ(RegisterChangeDirectoryNotifier(reinterpret_cast<void*>(&FirstNotifier)), nullptr);
    const std::wstring start = CurrentDir();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    EXPECT_TRUE(SetCurrentDirectoryW(temp));
    EXPECT_EQ(g_first, 1);
    EXPECT_TRUE(SetCurrentDirectoryA(".."));
    EXPECT_EQ(g_first, 2);

    // The second notifier chains to the first; a failed change keeps the system's error.
    g_previous = RegisterChangeDirectoryNotifier(reinterpret_cast<void*>(&SecondNotifier));
    EXPECT_EQ(g_previous, reinterpret_cast<void*>(&FirstNotifier));
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(L"Z:\\no\\such\\directory\\at\\all"));
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) << error;
    EXPECT_EQ(g_second, 1);
    EXPECT_EQ(g_first, 3);
    EXPECT_FALSE(SetCurrentDirectoryA("Z:\\no\\such\\directory\\at\\all"));
    EXPECT_NE(GetLastError(), 0u);

    // Unregistering puts the first back.
    UnregisterChangeDirectoryNotifier(g_previous);
    EXPECT_TRUE(SetCurrentDirectoryW(start.c_str()));
    EXPECT_EQ(g_second, 2);
    EXPECT_EQ(g_first, 5);
    EXPECT_EQ(CurrentDir(), start);

    ChangeDirectoryNotify::Finalize();
    EXPECT_FALSE(ChangeDirectoryNotify::Hooked());
    EXPECT_TRUE(w.Unchanged());
    EXPECT_TRUE(a.Unchanged());
    EXPECT_TRUE(SetCurrentDirectoryW(temp));
    EXPECT_EQ(g_first, 5);
    SetCurrentDirectoryW(start.c_str());
    UnregisterChangeDirectoryNotifier(nullptr);
}

}  // namespace
