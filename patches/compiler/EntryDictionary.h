// The chained dictionary the directory cache is built from: items in one array, chains linked
// through 32-bit indexes (-1 = end or empty bucket), an odd bucket count. A key is (hash, tag, name):
// the caller hashes the name, the comparison given at construction says when two names are the
// same. Add appends without looking for a duplicate. The dictionary owns no object it maps.
// Free of the operating system, so it can be built and checked anywhere.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when two zero-terminated names count as the same.
using TSameName = bool (*)(const char* A, const char* B);

template <typename TObj>
class TEntryDictionary {
public:
    struct TEntryDictionaryItem {
        int32_t Next;
        uint32_t Hash;
        std::string Name;
        int32_t Tag;
        TObj* Obj;
    };

    explicit TEntryDictionary(TSameName SameName) : SameName_(SameName) {}

    // Room for max(Capacity, 16) items; drops what was held.
    void Init(std::size_t Capacity)
    {
        Allocate(Capacity < 16 ? 16 : Capacity);
        Count_ = 0;
    }

    // Appends (Hash, Tag, Name) -> Obj; answers the item's index.
    int32_t Add(uint32_t Hash, int32_t Tag, const char* Name, TObj* Obj)
    {
        if (Count_ == Items_.size()) Grow();
        const int32_t index = static_cast<int32_t>(Count_++);
        TEntryDictionaryItem& item = Items_[index];
        int32_t& bucket = Buckets_[Hash % Buckets_.size()];
        item.Next = bucket;
        item.Hash = Hash;
        item.Name.assign(Name);
        item.Tag = Tag;
        item.Obj = Obj;
        bucket = index;
        return index;
    }

    // The object of the first item (latest added first) matching hash, tag and name; nullptr.
    TObj* Find(uint32_t Hash, int32_t Tag, const char* Name) const
    {
        const int32_t index = IndexOf(Hash, Tag, Name);
        return index < 0 ? nullptr : Items_[index].Obj;
    }

    // Index of that item, -1 when there is none.
    int32_t IndexOf(uint32_t Hash, int32_t Tag, const char* Name) const
    {
        return Buckets_.empty() ? -1 : Match(Buckets_[Hash % Buckets_.size()], Hash, Tag, Name);
    }

    // The next matching item after the one at Index (added before it), -1 when there is none.
    int32_t NextIndexOf(int32_t Index, uint32_t Hash, int32_t Tag, const char* Name) const
    {
        return Match(Items_[Index].Next, Hash, Tag, Name);
    }

    // Visit(item) for every item of Hash and Name, whatever its tag.
    template <typename TVisit>
    void ForEachNamed(uint32_t Hash, const char* Name, TVisit Visit)
    {
        if (Buckets_.empty()) return;
        for (int32_t i = Buckets_[Hash % Buckets_.size()]; i >= 0; i = Items_[i].Next)
            if (Items_[i].Hash == Hash && SameName_(Items_[i].Name.c_str(), Name)) Visit(Items_[i]);
    }

    // Empty, keeping the arrays.
    void Reset()
    {
        Count_ = 0;
        for (int32_t& b : Buckets_) b = -1;
    }

    // Empty, arrays freed.
    void Clear()
    {
        std::vector<TEntryDictionaryItem>().swap(Items_);
        std::vector<int32_t>().swap(Buckets_);
        Count_ = 0;
    }

    std::size_t Count() const { return Count_; }
    std::size_t Length() const { return Items_.size(); }
    std::size_t BucketCount() const { return Buckets_.size(); }
    // Items 0 to Count() - 1, in the order added.
    TEntryDictionaryItem& Item(std::size_t Index) { return Items_[Index]; }
    const TEntryDictionaryItem& Item(std::size_t Index) const { return Items_[Index]; }

private:
    int32_t Match(int32_t From, uint32_t Hash, int32_t Tag, const char* Name) const
    {
        for (int32_t i = From; i >= 0; i = Items_[i].Next) {
            const TEntryDictionaryItem& item = Items_[i];
            if (item.Hash == Hash && item.Tag == Tag && SameName_(item.Name.c_str(), Name)) return i;
        }
        return -1;
    }

    void Allocate(std::size_t Length)
    {
        Items_.resize(Length);
        // Odd, so that the modulo spreads hashes whose low bits agree.
        Buckets_.assign(Length % 2 ? Length : Length + 1, -1);
    }

    void Grow()
    {
        const std::size_t length = std::max<std::size_t>(16, 2 * Items_.size());
        Items_.resize(length);
        Buckets_.assign(length + 1, -1);
        for (std::size_t i = 0; i < Count_; ++i) {
            int32_t& bucket = Buckets_[Items_[i].Hash % Buckets_.size()];
            Items_[i].Next = bucket;
            bucket = static_cast<int32_t>(i);
        }
    }

    TSameName SameName_;
    std::vector<TEntryDictionaryItem> Items_;
    std::vector<int32_t> Buckets_;
    std::size_t Count_ = 0;
};
