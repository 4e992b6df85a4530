// A patch's find phase: where it gets the host modules, and where it notes what it did not find.
//
// A find phase only reads memory. It never writes, never calls host code and never loads a module,
// so it runs unchanged inside the IDE (TProcessModules) and against an IDE installation whose
// modules are mapped as images and never run (BrevantoCheck report). Every anchor that is missing
// is noted by name, so the report can say which one:
//
//     bool FindUndoTargets(TFindContext& Ctx, TUndoTargets& T)
//     {
//         HMODULE Editor = Ctx.Need(Ctx.Module(L"boreditu.dll"), L"boreditu.dll");
//         T.Range = Ctx.Need(FindMethodPtr(Editor, UndoRangeRoutine, 0x20000), L"UndoRange");
//         ...
//         return Ctx.Complete();
//     }
//
// Each patch has a context of its own (Complete() speaks of everything noted in it). Each patch unit
// lists its patches for the report (TPatchFinder); the unit table holds the lists.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

class TFindContext {
public:
    virtual ~TFindContext() = default;

    // The module of that file name (its image base), nullptr when it is not there. Never loads.
    virtual HMODULE Module(const wchar_t* FileName) = 0;

    // GetActualAddr of the module's export of exactly that (mangled) name; nullptr when the module
    // or the export is missing.
    void* Export(const wchar_t* FileName, const char* Name);
    // The address of the module's data export of that name (a class reference, a variable), as
    // it is: no jump followed. nullptr when the module or the export is missing.
    void* Data(const wchar_t* FileName, const char* Name);

    // P, noting Anchor as missing when P is nullptr (or false).
    template <typename T>
    T* Need(T* P, const wchar_t* Anchor)
    {
        if (!P) Note(Anchor);
        return P;
    }
    bool Need(bool Ok, const wchar_t* Anchor)
    {
        if (!Ok) Note(Anchor);
        return Ok;
    }
    // Notes a missing anchor (once per name).
    void Note(const wchar_t* Anchor);

    // Whether nothing has been noted missing since the last Reset.
    bool Complete() const { return Missing_.empty(); }
    const std::vector<std::wstring>& Missing() const { return Missing_; }
    void Reset() { Missing_.clear(); }

private:
    std::vector<std::wstring> Missing_;
};

// The export's code when it begins with the Size bytes of Entry (a checked prologue); nullptr,
// noted under Anchor, when the export is missing or begins otherwise.
unsigned char* NeedExportEntry(TFindContext& Ctx, const wchar_t* FileName, const char* Name, const unsigned char* Entry,
                               std::size_t Size, const wchar_t* Anchor);
template <std::size_t N>
unsigned char* NeedExportEntry(TFindContext& Ctx, const wchar_t* FileName, const char* Name,
                               const unsigned char (&Entry)[N], const wchar_t* Anchor)
{
    return NeedExportEntry(Ctx, FileName, Name, Entry, N, Anchor);
}

// The running process: modules that are loaded (a handle query), plus the ones an installer obtained
// itself and handed over (the compiler module, loaded by full path).
class TProcessModules : public TFindContext {
public:
    HMODULE Module(const wchar_t* FileName) override;
    void Provide(const wchar_t* FileName, HMODULE Module);

private:
    struct TProvided {
        std::wstring Name;
        HMODULE Handle;
    };
    std::vector<TProvided> Provided_;
};

// One registered patch as the report sees it: its identifier and its find phase. Find nullptr means
// the patch can only be checked in the running IDE (its find phase needs host services or calls).
struct TPatchFinder {
    const wchar_t* Id;
    void (*Find)(TFindContext& Ctx);
};

// A unit's Finders from its constant list: return FinderList(kFinders, Count);
template <std::size_t N>
const TPatchFinder* FinderList(const TPatchFinder (&List)[N], std::size_t& Count)
{
    Count = N;
    return List;
}
