/*
 * Two name-keyed lookups work as a pair: a directory is turned into its number, and that number is
 * the tag under which a found file is stored and looked up. The dictionary holds bare pointers
 * while Found_ owns the records, so a record's address survives growth of either container.
 * Dropping only marks a record; a later store under the same key revives it in place.
 */
#include "patches/compiler/SearchResultCache.h"

int32_t TDirNameDictionary::Number(uint32_t Hash, const char* Dir)
{
    if (!Dir || !*Dir) return -1;
    const int32_t index = Names_.IndexOf(Hash, 0, Dir);
    return index >= 0 ? index : Names_.Add(Hash, 0, Dir, nullptr);
}

TFoundFile* TFileNameDictionary::Find(uint32_t Hash, uint8_t Kind, int32_t Arg, int32_t DirId, const char* Name) const
{
    TFoundFile* found = Entry(Hash, Kind, Arg, DirId, Name);
    return found && !found->Dropped ? found : nullptr;
}

TFoundFile* TFileNameDictionary::Entry(uint32_t Hash, uint8_t Kind, int32_t Arg, int32_t DirId, const char* Name) const
{
    for (int32_t i = Names_.IndexOf(Hash, DirId, Name); i >= 0; i = Names_.NextIndexOf(i, Hash, DirId, Name)) {
        TFoundFile* found = Names_.Item(i).Obj;
        if (found->Kind == Kind && found->Arg == Arg) return found;
    }
    return nullptr;
}

void TFileNameDictionary::Store(uint32_t Hash, uint8_t Kind, int32_t Arg, int32_t DirId, const char* Name,
                                const char* Path, uint32_t Time)
{
    TFoundFile* found = Entry(Hash, Kind, Arg, DirId, Name);
    if (!found) {
        Found_.push_back(std::make_unique<TFoundFile>(TFoundFile{Kind, Arg, {}, 0, false}));
        found = Found_.back().get();
        Names_.Add(Hash, DirId, Name, found);
    }
    found->Path = Path;
    found->Time = Time;
    found->Dropped = false;
}

void TFileNameDictionary::Drop(uint32_t Hash, const char* Name)
{
    Names_.ForEachNamed(Hash, Name, [](auto& Item) { Item.Obj->Dropped = true; });
}

void TFileNameDictionary::Reset()
{
    // The names go first, so that no item is left pointing at a record the next line frees.
    Names_.Reset();
    Found_.clear();
}
