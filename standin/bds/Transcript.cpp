/*
 * Sends text to standard output, wide text as UTF-8 and narrow text byte for byte. Lines and
 * blocks are built completely before Write takes the process-wide lock, so output from two threads
 * cannot mix inside one.
 */
#include "standin/bds/Transcript.h"

#include <windows.h>

namespace bds {
namespace {

// Message boxes may come from any thread: lines are written whole, one at a time.
struct TTranscriptLock {
    CRITICAL_SECTION cs;
    TTranscriptLock() { InitializeCriticalSection(&cs); }
};

TTranscriptLock& Lock()
{
    // Built on first use, so the critical section is initialized before any thread can enter it.
    static TTranscriptLock lock;
    return lock;
}

void Write(const std::string& text)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    EnterCriticalSection(&Lock().cs);
    const char* p = text.data();
    size_t left = text.size();
    // WriteFile may take only part of the text, so the rest is retried; an error or zero progress
    // ends the loop.
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(out, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) break;
        p += written;
        left -= written;
    }
    LeaveCriticalSection(&Lock().cs);
}

}  // namespace

std::wstring FromAnsi(const char* text)
{
    if (!text || !*text) return {};
    // Length -1 counts the terminator too: "ab" gives 3, and the extra character is popped below.
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    if (!out.empty() && out.back() == L'\0') out.pop_back();
    return out;
}

void TranscriptLine(std::string_view line)
{
    std::string text(line);
    text += '\n';
    Write(text);
}

void TranscriptLine(std::wstring_view line) { TranscriptLine(Utf8FromWide(line)); }

void TranscriptBlock(std::wstring_view head, std::wstring_view text)
{
    std::string out = "--- " + Utf8FromWide(head) + "\n";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of(L"\r\n", start);
        if (end == std::wstring_view::npos) end = text.size();
        out += Utf8FromWide(text.substr(start, end - start));
        out += '\n';
        // Steps over the LF of a CR LF pair: in "a\r\nb" end goes from 1 to 2 and start becomes 3,
        // so no empty line appears.
        if (end < text.size() && text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n')
            ++end;
        start = end + 1;
    }
    out += "---\n";
    Write(out);
}

}  // namespace bds
