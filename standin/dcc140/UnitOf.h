// The stand-in compiler's units in pools of their own and its linear look-ups of the unit that owns
// an address or declares a symbol (UnitOf.S, UnitOf.cpp). Register convention throughout.
#pragma once

#include "standin/dcc140/Compiler.h"
#include "standin/dcc140/Memory.h"

extern "C" {
extern TDccPool* DccCurrentPool;  // the pool the unit being created allocates from
extern TUnit* DccCurrentUnit;     // the unit being compiled (imports go into its uses list)

// UnitOf.S
DCC_REGISTER TUnit* UnitOfAddress(const void* A);
DCC_REGISTER TUnit* UnitOfAddress2(const void* A);
DCC_REGISTER TUnit* NewPooledUnit(const char* Name, int32_t Id);
DCC_REGISTER TUnit* NewPooledUnit2();
DCC_REGISTER TDccPool* SymbolPool(const TSymbol* S, const void* A);
DCC_REGISTER TSymbol* ImportSymbol(TSymbol* S);
DCC_REGISTER TUnit* DeclaringUnit(const TSymbol* S);
DCC_REGISTER const char* DeclaringUnitName(const TSymbol* S);
DCC_REGISTER TUnit* ItemSymbolUnit(const void* R);
DCC_REGISTER TUnitUsesEntry* SymbolUsesEntry(const void* Item);
DCC_REGISTER TSymbol* CurrentUnitDeclares(const TSymbol* S);
extern uint8_t SymbolPoolSearch[], DeclaringUnitScan[], ItemSymbolUnitScan[], SymbolUsesEntryScan[],
    CurrentUnitDeclaresScan[];

// UnitOf.cpp, called from UnitOf.S
DCC_REGISTER void* AllocUnitMem(uint32_t Size);  // from the current pool
DCC_REGISTER void InitPooledUnit(TUnit* U, const char* Name, int32_t Id);
DCC_REGISTER TUnitUsesEntry* UnitImport(TUnit* U, int32_t Flags);
DCC_REGISTER TSymbol* SymbolImport(TSymbol* S, TUnitUsesEntry* R, uint32_t Hash);
DCC_REGISTER void* ListItem(void* const* List, int32_t Index);
}

// An item the scans read: its symbol at offset 12.
struct TScanItem {
    uint8_t Reserved0[12];
    TSymbol* Symbol;  // 12
};
static_assert(offsetof(TScanItem, Symbol) == 12);
// A record whose offset 40 holds a nil-terminated list of items (scan 3).
struct TScanRecord {
    uint8_t Reserved0[40];
    TScanItem** Items;  // 40
};
static_assert(offsetof(TScanRecord, Items) == 40);
