// The stand-in debug-information writer's file tables and the linear search behind GetFileIndex
// (FileIndex.S): every entry's base name compared with the requested one, the full names of those
// that match, the longest common suffix kept; a new base name appended. Also the table exports and
// the file-index workload for tests and benchmarks, which go through GetFileIndex's entry.
#include "standin/dcc140/Compiler.h"

#include "standin/kit/StandIn.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

STANDIN_COUNTER(FileNameCompares)  // name comparisons of the linear search
STANDIN_COUNTER(FileIndexScans)    // look-ups that reached the linear search

extern "C" DCC_REGISTER int GetFileIndex(TDebugFileTable* Table, const char* Name);

namespace {

uint8_t Fold(uint8_t C) { return (C >= 'a' && C <= 'z') ? C - 0x20 : C; }

std::wstring Wide(const char* S)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, S, -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, S, -1, w.data(), n);
    return w;
}

// True when A and B are the same name: ASCII letters without case; where both first differ in bytes
// >= $80, the whole names as Unicode text without case.
bool SameFileName(const char* A, const char* B)
{
    StandInCount(FileNameCompares);
    const char* a = A;
    const char* b = B;
    for (;; ++a, ++b) {
        const uint8_t x = Fold(static_cast<uint8_t>(*a)), y = Fold(static_cast<uint8_t>(*b));
        if (x != y) break;
        if (x == 0) return true;
    }
    if (static_cast<uint8_t>(*a) < 0x80 || static_cast<uint8_t>(*b) < 0x80) return false;
    const std::wstring wa = Wide(A), wb = Wide(B);
    return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE) ==
           CSTR_EQUAL;
}

const char* BaseName(const char* P)
{
    const char* base = P;
    for (; *P; ++P)
        if (*P == '\\' || *P == '/') base = P + 1;
    return base;
}

// Bytes the two names share at their ends, ASCII letters without case.
size_t CommonSuffix(const char* A, const char* B)
{
    size_t la = std::strlen(A), lb = std::strlen(B), n = 0;
    while (n < la && n < lb && Fold(static_cast<uint8_t>(A[la - 1 - n])) == Fold(static_cast<uint8_t>(B[lb - 1 - n]))) ++n;
    return n;
}

TDebugFileEntry* Append(TDebugFileTable* T, const char* Name, int32_t Index)
{
    if (T->Count == T->Capacity) {
        const int32_t capacity = T->Capacity ? T->Capacity * 2 : 8;
        auto** entries = static_cast<TDebugFileEntry**>(StandInAlloc(sizeof(TDebugFileEntry*) * capacity));
        if (T->Count) std::memcpy(entries, T->Entries, sizeof(TDebugFileEntry*) * T->Count);
        StandInFree(T->Entries);
        T->Entries = entries;
        T->Capacity = capacity;
    }
    auto* e = static_cast<TDebugFileEntry*>(StandInAlloc(sizeof(TDebugFileEntry)));
    const size_t n = std::strlen(Name) + 1;
    e->Name = static_cast<char*>(StandInAlloc(n));
    std::memcpy(e->Name, Name, n);
    e->Index = Index;
    T->Entries[T->Count++] = e;
    return e;
}

int32_t Answer(const TDebugFileTable* T, int32_t Position)
{
    const int32_t index = T->Entries[Position - 1]->Index;
    return index > 0 ? index : Position;
}

}  // namespace

// The linear search of a table with at least one entry (GetFileIndex answers 0 for an empty one).
extern "C" DCC_REGISTER int FileIndexScan(TDebugFileTable* T, const char* Name)
{
    StandInCount(FileIndexScans);
    const char* base = BaseName(Name);
    int32_t best = 0;
    size_t bestSuffix = 0;
    for (int32_t i = 0; i < T->Count; ++i) {
        const char* entry = T->Entries[i]->Name;
        if (!SameFileName(BaseName(entry), base)) continue;
        if (SameFileName(entry, Name)) return Answer(T, i + 1);
        const size_t suffix = CommonSuffix(entry, Name);
        if (best == 0 || suffix > bestSuffix) {
            best = i + 1;
            bestSuffix = suffix;
        }
    }
    if (best) return Answer(T, best);
    Append(T, Name, 0);
    return T->Count;
}

extern "C" {

__declspec(dllexport) TDebugFileTable* StandInNewFileTable()
{
    return static_cast<TDebugFileTable*>(StandInAlloc(sizeof(TDebugFileTable)));
}

// Appended as the compiler adds a file it writes debug information for (no look-up).
__declspec(dllexport) void StandInAddFile(TDebugFileTable* T, const char* Name, int32_t Index) { Append(T, Name, Index); }

// Frees every entry and the entry array: the table is empty, at the same address.
__declspec(dllexport) void StandInClearFileTable(TDebugFileTable* T)
{
    for (int32_t i = 0; i < T->Count; ++i) {
        StandInFree(T->Entries[i]->Name);
        StandInFree(T->Entries[i]);
    }
    StandInFree(T->Entries);
    *T = TDebugFileTable{};
}

// Remakes the table at its address in the entry array it had, from Count names (at most its
// capacity): the new entries are made before the old ones are freed.
__declspec(dllexport) void StandInRemakeFileTable(TDebugFileTable* T, const char* const* Names, int32_t Count)
{
    TDebugFileTable fresh{};
    for (int32_t i = 0; i < Count && i < T->Capacity; ++i) Append(&fresh, Names[i], 0);
    for (int32_t i = 0; i < T->Count; ++i) {
        StandInFree(T->Entries[i]->Name);
        StandInFree(T->Entries[i]);
    }
    T->Count = fresh.Count;
    if (fresh.Count) std::memcpy(T->Entries, fresh.Entries, sizeof(TDebugFileEntry*) * fresh.Count);
    StandInFree(fresh.Entries);
}

// The entry at Position (from 1) keeps its address and takes another name, the new one made
// before the old is freed: a table remade where the heap handed back a freed entry's address.
__declspec(dllexport) void StandInRenameFile(TDebugFileTable* T, int32_t Position, const char* Name)
{
    TDebugFileEntry* e = T->Entries[Position - 1];
    const size_t n = std::strlen(Name) + 1;
    char* old = e->Name;
    e->Name = static_cast<char*>(StandInAlloc(n));
    std::memcpy(e->Name, Name, n);
    StandInFree(old);
}

__declspec(dllexport) void StandInFreeFileTable(TDebugFileTable* T)
{
    if (!T) return;
    StandInClearFileTable(T);
    StandInFree(T);
}

// GetFileIndex's entry, where a test reads or breaks the bytes the patch searches for.
__declspec(dllexport) void* StandInFileIndexRoutine() { return reinterpret_cast<void*>(&GetFileIndex); }

__declspec(dllexport) int StandInGetFileIndex(TDebugFileTable* T, const char* Name) { return GetFileIndex(T, Name); }

// A table of Files source files (base names shared by up to four folders of 40, a quarter with a
// stored index), then Lookups look-ups: names of the table in another letter case, names of another
// folder with a known base name (the longest suffix), and one in a hundred a new file. A checksum of
// the answers and the final count, independent of addresses.
__declspec(dllexport) uint32_t StandInFileIndexWorkload(int Files, int Lookups, uint32_t Seed)
{
    TRandom R{Seed};
    TDebugFileTable* T = StandInNewFileTable();
    std::vector<std::string> names;
    char name[160];
    const int bases = Files / 3 + 1;
    for (int i = 0; i < Files; ++i) {
        std::snprintf(name, sizeof name, "C:\\Projects\\App\\Folder%02d\\Sub%d\\Unit%05d.pas", i % 40, i % 3,
                      static_cast<int>(R.Next(bases)));
        names.push_back(name);
        Append(T, name, i % 4 == 0 ? 1000 + i : 0);
    }
    uint32_t h = 2166136261u;
    int fresh = 0;
    for (int k = 0; k < Lookups && Files > 0; ++k) {
        const uint32_t kind = R.Next(100);
        std::string n = names[R.Next(static_cast<uint32_t>(Files))];
        if (kind < 70) {
            for (char& c : n)
                if (R.Next(4) == 0) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
        } else if (kind < 99) {
            std::snprintf(name, sizeof name, "D:\\Other%d\\%s", static_cast<int>(R.Next(5)), BaseName(n.c_str()));
            n = name;
        } else {
            std::snprintf(name, sizeof name, "C:\\Projects\\New\\Fresh%06d.pas", fresh++);
            n = name;
        }
        h = (h ^ static_cast<uint32_t>(GetFileIndex(T, n.c_str()))) * 16777619u;
    }
    h = (h ^ static_cast<uint32_t>(T->Count)) * 16777619u;
    StandInFreeFileTable(T);
    return h;
}

}  // extern "C"
