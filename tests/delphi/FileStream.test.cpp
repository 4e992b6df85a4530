// The run-time library's THandleStream and TFileStream, which the editor kernel's start-up writes
// its line-end font through: the file behind the stream, the modes, and the errors of a file that
// cannot be created or opened.
#include "delphi/ClassTable.h"
#include "delphi/HostCall.h"
#include "delphi/HostClasses.h"
#include "delphi/HostSeh.h"
#include "delphi/HostString.h"
#include "delphi/RtlImports.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

// GetTempPathW ends its result with a backslash, so the name is appended directly. The process id
// keeps two test runs at the same time off each other's files.
std::wstring TempFile(const wchar_t* Name)
{
    wchar_t Tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, Tmp);
    return std::wstring(Tmp) + L"brevanto-fs-" + std::to_wstring(GetCurrentProcessId()) + L"-" + Name;
}

// TFileStream.Create(FileName, Mode); nullptr when it raised (E then holds the exception).
void* Open(const std::wstring& Name, uint32_t Mode, THostException* E = nullptr)
{
    // Lives until the call below is over, since only its raw pointer goes to the constructor.
    const UnicodeString FileName(Name);
    // Stays null unless the constructor returns normally.
    void* S = nullptr;
    THostException Local;
    if (!HostTryExcept(
            [&] {
                // The class goes in EAX, the constructor's allocate flag (1) in EDX, the name in
                // ECX and Mode on the stack.
                S = HostCall<void*(const void*, uint32_t, const wchar_t*, uint32_t)>(
                    reinterpret_cast<void*>(&Rtl_TFileStream_Create), RtlClass::TFileStream(), 1u, FileName.Raw(),
                    Mode);
            },
            E ? E : &Local))
        return nullptr;
    return S;
}

// Goes through the object's own class table, so it serves TFileStream and THandleStream alike.
int64_t Size(void* S)
{
    return HostCall<int64_t(void*)>(ClassView::Of(S).VirtualMethod(tstream_slot::GetSize), S);
}

std::string ReadAll(void* S)
{
    // Reads at most 256 bytes; a longer file would come back cut. The count that Read returns then
    // trims the buffer, so "hello" gives a string of 5.
    std::string Text(256, '\0');
    Rtl_TStream_Seek(S, 0, 0);
    Text.resize(static_cast<size_t>(Rtl_THandleStream_Read(S, Text.data(), static_cast<int>(Text.size()))));
    return Text;
}

} // namespace

TEST(FileStream, WritesSeeksSizesAndReadsTheFile)
{
    const std::wstring Name = TempFile(L"rw.bin");
    // Taken before the first stream exists; the count must be back here once all streams and
    // exceptions are gone.
    const long Blocks = StandInLiveBlocks();

    void* S = Open(Name, fmode::Create);
    ASSERT_NE(S, nullptr);
    EXPECT_EQ(ClassView::Of(S).Name(), "TFileStream");
    EXPECT_EQ(ClassView::Of(S).Parent().Name(), "THandleStream");
    EXPECT_TRUE(ClassView::Of(S).InheritsFrom(RtlClass::TStream()));
    // Open's own string is gone by now, so the stream must keep the name itself.
    EXPECT_EQ(UStrView(static_cast<TFileStreamRec*>(S)->FileName).View(), Name);

    Rtl_TStream_WriteBuffer(S, "hello world", 11);
    EXPECT_EQ(Size(S), 11);
    EXPECT_EQ(Rtl_TStream_GetPosition(S), 11);
    // Origin 2 counts from the end: 11 - 5 = 6, where "world" starts.
    EXPECT_EQ(Rtl_TStream_Seek(S, -5, 2), 6);
    // Five letters plus the zero that EXPECT_STREQ needs.
    char Word[6] = {};
    Rtl_TStream_ReadBuffer(S, Word, 5);
    EXPECT_STREQ(Word, "world");
    Rtl_TStream_SetSize(S, 5); // through TStream.SetSize(Longint) to the Int64 form
    EXPECT_EQ(Size(S), 5);
    // The read had left the position at 11; the cut moves it to the new end.
    EXPECT_EQ(Rtl_TStream_GetPosition(S), 5);
    // The writing handle must be closed first, or the open below, which denies writers, would
    // fail.
    Rtl_TObject_Free(S);

    // fmCreate on an existing file starts it empty; a read-only stream reads it and refuses writes.
    void* R = Open(Name, fmode::OpenRead | fmode::ShareDenyWrite);
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(ReadAll(R), "hello");
    EXPECT_EQ(Rtl_THandleStream_Read(R, Word, 5), 0); // at the end
    // The plain Write reports failure as a count of 0; WriteBuffer below turns that short count
    // into an exception.
    EXPECT_EQ(Rtl_THandleStream_Write(R, "x", 1), 0);
    THostException E;
    EXPECT_FALSE(HostTryExcept([&] { Rtl_TStream_WriteBuffer(R, "x", 1); }, &E));
    EXPECT_EQ(E.ClassName(), "EWriteError");
    E.Release();
    // R denies writers, so it has to go before the file is created anew.
    Rtl_TObject_Free(R);

    void* C = Open(Name, fmode::Create);
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(Size(C), 0);
    Rtl_TObject_Free(C);

    // Free closed the handle: the file can go, and the stream's file name went with the stream.
    EXPECT_TRUE(DeleteFileW(Name.c_str()));
    EXPECT_EQ(StandInLiveBlocks(), Blocks);
}

TEST(FileStream, CreateAndOpenFailuresRaiseFileStreamErrors)
{
    const std::wstring Held = TempFile(L"held.bin");
    // Held open without sharing through the whole loop; this is what makes both cases on Held
    // fail.
    void* Exclusive = Open(Held, fmode::Create | fmode::ShareExclusive);
    ASSERT_NE(Exclusive, nullptr);
    // The directory part is never created, so the path cannot be resolved.
    const std::wstring NoDir = TempFile(L"no-such-dir\\f.bin");
    const std::wstring Missing = TempFile(L"missing.bin");

    const struct {
        std::wstring Name;
        uint32_t Mode;
        const char* Class;
        std::wstring Message;
    } Cases[] = {
        {NoDir, fmode::Create, "EFCreateError", L"Cannot create file \"" + NoDir + L"\""},
        {Missing, fmode::OpenRead, "EFOpenError", L"Cannot open file \"" + Missing + L"\""},
        {Held, fmode::OpenRead | fmode::ShareDenyNone, "EFOpenError", L"Cannot open file \"" + Held + L"\""},
        {Held, fmode::Create, "EFCreateError", L"Cannot create file \"" + Held + L"\""},
        {Missing, 3, "EFOpenError", L"Cannot open file \"" + Missing + L"\""}, // no such access mode
    };
    // Taken with Exclusive already open, so that stream is in both counts and only leftovers of
    // the failed opens would show.
    const long Blocks = StandInLiveBlocks();
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Class + std::to_string(C.Mode));
        THostException E;
        EXPECT_EQ(Open(C.Name, C.Mode, &E), nullptr);
        EXPECT_EQ(E.ClassName(), C.Class);
        EXPECT_TRUE(E.InheritsFrom(RtlClass::EFileStreamError()));
        EXPECT_TRUE(E.InheritsFrom(RtlClass::EStreamError()));
        EXPECT_EQ(E.Message(), C.Message);
        E.Release();
    }
    EXPECT_EQ(StandInLiveBlocks(), Blocks); // no half-made stream left behind
    // A failed open must not create the file as a side effect.
    EXPECT_EQ(GetFileAttributesW(Missing.c_str()), INVALID_FILE_ATTRIBUTES);

    Rtl_TObject_Free(Exclusive);
    EXPECT_TRUE(DeleteFileW(Held.c_str()));
}

TEST(FileStream, HandleStreamLeavesItsHandleOpen)
{
    const std::wstring Name = TempFile(L"handle.bin");
    HANDLE H = CreateFileW(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    void* S = Rtl_THandleStream_Create(RtlClass::THandleStream(), 1, H);
    EXPECT_EQ(static_cast<THandleStreamRec*>(S)->Handle, H);
    Rtl_TStream_WriteBuffer(S, "abc", 3);
    EXPECT_EQ(Size(S), 3);
    Rtl_TObject_Free(S);
    DWORD Written = 0;
    EXPECT_TRUE(WriteFile(H, "d", 1, &Written, nullptr)); // still the caller's handle
    // The stream and the direct write share one file position, so "d" lands after "abc": 3 + 1 =
    // 4.
    EXPECT_EQ(GetFileSize(H, nullptr), 4u);
    CloseHandle(H);
    DeleteFileW(Name.c_str());
}

// A size the handle cannot take raises EOSError the host's way: the code, then the system's text.
TEST(FileStream, SetSizeOnAReadOnlyHandleRaisesEOSErrorWithTheSystemsText)
{
    const std::wstring Name = TempFile(L"readonly.bin");
    // Only creates the empty file; the read-only handle below needs it to exist.
    HANDLE W = CreateFileW(Name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(W, INVALID_HANDLE_VALUE);
    CloseHandle(W);
    HANDLE H = CreateFileW(Name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(H, INVALID_HANDLE_VALUE);
    void* S = Rtl_THandleStream_Create(RtlClass::THandleStream(), 1, H);

    THostException E;
    EXPECT_FALSE(HostTryExcept(
        [&] {
            // Setting the end of a file needs write access, which H lacks, so the size of 10
            // itself is not the problem.
            HostCall<void(void*, int64_t)>(ClassView::Of(S).VirtualMethod(tstream_slot::SetSize64), S, int64_t(10));
        },
        &E));
    // Must hold before the code is read out of the exception object's memory below.
    ASSERT_TRUE(E.IsHost());
    EXPECT_EQ(E.ClassName(), "EOSError");
    const uint32_t Code = *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(E.Object) + kOSErrorCodeOffset);
    EXPECT_NE(Code, 0u);
    // Built from the code found in the object, so the test depends on neither a fixed error number
    // nor the system's language.
    const std::wstring Head = L"System Error.  Code: " + std::to_wstring(Code) + L".\r\n";
    const std::wstring Message = E.Message();
    EXPECT_EQ(Message.substr(0, Head.size()), Head);
    ASSERT_GT(Message.size(), Head.size()) << "the system's text for the code follows";
    // Anything above a space rules out a trailing CR, LF or blank. A system text "Access is
    // denied." plus line break must thus end in "denied".
    EXPECT_GT(Message.back(), L' ') << "without the text's final line break";
    EXPECT_NE(Message.back(), L'.');
    E.Release();

    Rtl_TObject_Free(S);
    // The stream leaves H open, and the file cannot be deleted until it is closed, as H does not
    // share deletion.
    CloseHandle(H);
    EXPECT_TRUE(DeleteFileW(Name.c_str()));
}
